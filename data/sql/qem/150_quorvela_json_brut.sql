-- The raw text of a member quoted in a refusal is the member's own. When the invoice holds an escape the
-- server refuses, the member is found in the cleaned copy, where every such escape reads \uffff; the same
-- text may stand earlier in the invoice for another member (a "\u0000" and a "\ud800" both clean to
-- "\uffff"), so the first place it stands is not enough. Each place is tried in turn: the member's own is the
-- one where putting null there makes the member null.
CREATE OR REPLACE FUNCTION quorvela_json_brut(pfact text, pcale text[])
RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_curat text;
  v_tok   text;
  v_de    integer := 1;
  v_poz   integer;
BEGIN
  BEGIN
    RETURN (pfact::json #> pcale)::text;
  EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
    NULL;
  END;
  v_curat := quorvela_json_curat(pfact);
  v_tok := (v_curat::json #> pcale)::text;
  IF v_tok IS NULL THEN
    RETURN NULL;
  END IF;
  LOOP
    v_poz := strpos(substr(v_curat, v_de), v_tok);
    EXIT WHEN v_poz = 0;
    v_poz := v_de + v_poz - 1;
    BEGIN
      IF json_typeof(overlay(v_curat PLACING 'null' FROM v_poz FOR length(v_tok))::json #> pcale) = 'null' THEN
        -- The cleaned copy has every piece at the same place as the original.
        RETURN substr(pfact, v_poz, length(v_tok));
      END IF;
    EXCEPTION WHEN invalid_text_representation THEN
      NULL;   -- that place was inside another text: not a whole member
    END;
    v_de := v_poz + 1;
  END LOOP;
  RETURN NULL;
EXCEPTION WHEN others THEN
  RETURN NULL;
END
$$;
