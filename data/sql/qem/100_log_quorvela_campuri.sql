-- The invoice's date, number and buyer, read from its JSON once, when it is stored, instead of on every read
-- of the list. A value that cannot be read as its type (a date that is no calendar day, a number that is an
-- object, a text holding an escape PostgreSQL cannot turn into text) is null here: the list shows it empty
-- and the transfer refuses the invoice, naming the field and what it holds.
--
-- o_quorvela_log_ins fills them as it stores each invoice; the triggers below fill them for any other writer
-- (a repaired row, rows typed in by hand) so that they never disagree with fact_c_json.
ALTER TABLE log_quorvela
  ADD COLUMN data_doc_json date,
  ADD COLUMN nr_doc_json   text,
  ADD COLUMN partener_json text;

-- ---- reading one JSON value (the raw token, as json) ----

-- A day as the back office writes it, "yyyy-mm-dd", and a real calendar day; otherwise null. Built from
-- immutable pieces so that the planner inlines it (a cast to date depends on the session's DateStyle).
CREATE FUNCTION quorvela_json_data(ptoken json)
RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN ptoken::text ~ '^"[0-9]{4}-[0-9]{2}-[0-9]{2}"$'
               AND substr(ptoken::text, 2, 4)::int >= 1
               AND substr(ptoken::text, 7, 2)::int BETWEEN 1 AND 12
               AND substr(ptoken::text, 10, 2)::int BETWEEN 1 AND
                   CASE WHEN substr(ptoken::text, 7, 2)::int = 2 THEN
                          CASE WHEN (substr(ptoken::text, 2, 4)::int % 4 = 0 AND substr(ptoken::text, 2, 4)::int % 100 <> 0)
                                 OR substr(ptoken::text, 2, 4)::int % 400 = 0 THEN 29 ELSE 28 END
                        WHEN substr(ptoken::text, 7, 2)::int IN (4, 6, 9, 11) THEN 30
                        ELSE 31 END
              THEN make_date(substr(ptoken::text, 2, 4)::int, substr(ptoken::text, 7, 2)::int,
                             substr(ptoken::text, 10, 2)::int)
         END
$$;

-- A text: a string, or a number or boolean as written. Null for null, objects, arrays, and strings that held
-- an escape the server cannot keep as text (see quorvela_json_curat: they arrive here as U+FFFF, escaped or
-- not, since json_to_record hands strings on re-quoted).
CREATE FUNCTION quorvela_json_text(ptoken json)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE json_typeof(ptoken)
           WHEN 'string' THEN CASE WHEN strpos(ptoken::text, chr(65535)) = 0 AND strpos(lower(ptoken::text), '\uffff') = 0
                                   THEN ptoken #>> '{}' END
           WHEN 'number' THEN ptoken::text
           WHEN 'boolean' THEN ptoken::text
         END
$$;

-- The JSON text with every escape that PostgreSQL's JSON functions refuse to turn into text (\u0000, a lone
-- surrogate) replaced by \uffff, which they accept. The replacement has the same length, so a piece found in
-- the result lies at the same place in the original. An escaped backslash before "u" is no escape.
CREATE FUNCTION quorvela_json_curat(ptext text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT regexp_replace(
           regexp_replace(
             regexp_replace(ptext,
               $r$(?<!\\)((?:\\\\)*)\\u0000$r$, '\1\\uffff', 'g'),
             $r$(?<!\\)((?:\\\\)*)\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F][0-9a-fA-F]{2})$r$, '\1\\uffff', 'g'),
           $r$(?<!\\u[dD][89abAB][0-9a-fA-F]{2})(?<!\\)((?:\\\\)*)\\u[dD][c-fC-F][0-9a-fA-F]{2}$r$, '\1\\uffff', 'g')
$$;

-- The raw JSON text of a member (for messages), as received; null when missing. Works on any stored text,
-- also one holding escapes the server's JSON functions refuse.
CREATE FUNCTION quorvela_json_brut(pfact text, pcale text[])
RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v_curat text;
  v_tok   text;
BEGIN
  BEGIN
    RETURN (pfact::json #> pcale)::text;
  EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
    v_curat := quorvela_json_curat(pfact);
    v_tok := (v_curat::json #> pcale)::text;
    IF v_tok IS NULL THEN
      RETURN NULL;
    END IF;
    -- The cleaned copy has every piece at the same place as the original.
    RETURN substr(pfact, strpos(v_curat, v_tok), length(v_tok));
  END;
EXCEPTION WHEN others THEN
  RETURN NULL;
END
$$;

-- The invoice's id (as its raw token) and the three list fields, from one invoice object. Members that are
-- missing or of the wrong kind give null; nothing here raises for valid JSON without refused escapes. Each
-- level is read once (json_to_record), which is what keeps storing an answer near the speed of splitting it.
CREATE FUNCTION quorvela_json_campuri(pinv json)
RETURNS TABLE (id_tok json, data_doc_json date, nr_doc_json text, partener_json text)
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT r."invoiceId",
         quorvela_json_data(g."invoiceDate"),
         quorvela_json_text(g."invoiceNumber"),
         quorvela_json_text(b."buyerName")
    FROM (SELECT pinv AS inv) AS s
    LEFT JOIN LATERAL json_to_record(CASE WHEN json_typeof(s.inv) = 'object' THEN s.inv END)
           AS r("invoiceId" json, header json) ON true
    LEFT JOIN LATERAL json_to_record(CASE WHEN json_typeof(r.header) = 'object' THEN r.header END)
           AS h("generalInformation" json, "buyerInformation" json) ON true
    LEFT JOIN LATERAL json_to_record(CASE WHEN json_typeof(h."generalInformation") = 'object'
                                          THEN h."generalInformation" END)
           AS g("invoiceDate" json, "invoiceNumber" json) ON true
    LEFT JOIN LATERAL json_to_record(CASE WHEN json_typeof(h."buyerInformation") = 'object'
                                          THEN h."buyerInformation" END)
           AS b("buyerName" json) ON true
$$;

-- The same from a stored text, whatever it holds: invalid JSON or a non-object gives nulls.
CREATE FUNCTION quorvela_campuri(pfact text, OUT data_doc_json date, OUT nr_doc_json text, OUT partener_json text)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  v json;
BEGIN
  IF pfact IS NULL THEN
    RETURN;
  END IF;
  BEGIN
    v := pfact::json;
  EXCEPTION WHEN invalid_text_representation THEN
    RETURN;
  END;
  BEGIN
    SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
      INTO data_doc_json, nr_doc_json, partener_json FROM quorvela_json_campuri(v) c;
  EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
    SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
      INTO data_doc_json, nr_doc_json, partener_json FROM quorvela_json_campuri(quorvela_json_curat(pfact)::json) c;
  END;
END
$$;

CREATE FUNCTION quorvela_log_campuri()
RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
    INTO NEW.data_doc_json, NEW.nr_doc_json, NEW.partener_json
    FROM quorvela_campuri(NEW.fact_c_json) c;
  RETURN NEW;
END
$$;

-- An insert that brings its own fields (o_quorvela_log_ins) costs nothing here: the condition is checked
-- without calling the function.
CREATE TRIGGER log_quorvela_campuri_ins BEFORE INSERT ON log_quorvela FOR EACH ROW
  WHEN (NEW.data_doc_json IS NULL AND NEW.nr_doc_json IS NULL AND NEW.partener_json IS NULL
        AND NEW.fact_c_json IS NOT NULL)
  EXECUTE FUNCTION quorvela_log_campuri();
CREATE TRIGGER log_quorvela_campuri_upd BEFORE UPDATE OF fact_c_json ON log_quorvela FOR EACH ROW
  EXECUTE FUNCTION quorvela_log_campuri();

-- Rows stored before these columns existed.
UPDATE log_quorvela l
   SET (data_doc_json, nr_doc_json, partener_json) = (SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
                                                        FROM quorvela_campuri(l.fact_c_json) c)
 WHERE l.fact_c_json IS NOT NULL;

-- The log rows that a QEM document matches (after a transfer, every row with the document's date and number
-- shows it), found without reading the list.
CREATE INDEX log_quorvela_data_nr ON log_quorvela (data_doc_json, nr_doc_json);

-- ---- storing an answer ----

DROP FUNCTION o_quorvela_log_ins(text, text);
DROP FUNCTION quorvela_id_fact(bigint, json, json);

-- Why the invoice at position ppozitie of an answer could not be stored (it has no usable id), as the line
-- the import log shows; the id as it was received.
CREATE FUNCTION quorvela_id_motiv(ppozitie bigint, pinvoice json, pid json)
RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT CASE
           WHEN json_typeof(pinvoice) IS DISTINCT FROM 'object' THEN
             format('Elementul de pe pozitia %s din "invoices" nu este o factura (obiect JSON): %s; nu s-a salvat',
                    ppozitie, left(pinvoice::text, 60))
           WHEN pid IS NULL OR json_typeof(pid) = 'null' THEN
             format('Factura de pe pozitia %s din raspuns nu are "invoiceId"; nu s-a salvat', ppozitie)
           ELSE
             format('Factura de pe pozitia %s din raspuns are "invoiceId" invalid: %s; trebuie sa fie un numar intreg '
                    'intre 1 si 9223372036854775807; nu s-a salvat', ppozitie,
                    left(coalesce(quorvela_json_brut(pinvoice::text, '{invoiceId}'), pid::text), 60))
         END
$$;

-- The id as a bigint when the token is a usable invoice id: a JSON integer from 1 to 2^63-1.
CREATE FUNCTION quorvela_id_bun(pid json)
RETURNS bigint
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN json_typeof(pid) = 'number' AND pid::text ~ '^[1-9][0-9]{0,18}$'
               AND (length(pid::text) < 19 OR pid::text COLLATE "C" <= '9223372036854775807')
              THEN pid::text::bigint END
$$;

-- Stores every invoice of one back-office answer that has a usable id in log_quorvela, as received (json, not
-- jsonb, keeps the text: key order, spacing, number formats), with its date, number and buyer. An invoice
-- already held for the channel is left as it is, so a repeated answer stores nothing new.
--
-- One bad invoice does not block its channel: an invoice without a usable id, or a second one with an id
-- already in the same answer, is not stored, and comes back as a row saying which one and why. An answer that
-- is not JSON or has no "invoices" array stores nothing and raises.
CREATE FUNCTION o_quorvela_log_ins(pjson text, papiendpoint text)
RETURNS TABLE (pozitie bigint, motiv text)
LANGUAGE plpgsql
SET work_mem = '64MB'
AS $$
DECLARE
  v_answer   json;
  v_invoices json;
  v_curat    boolean := false;
  v_text     text;
  v_lista    json;
  v_new      bigint;
  v_detail   text;
BEGIN
  IF papiendpoint IS NULL OR papiendpoint !~ '^[A-Za-z0-9]{1,3}$' THEN
    RAISE EXCEPTION 'Canal API invalid: "%" (se astepta B2B sau B2C)', coalesce(papiendpoint, '');
  END IF;
  IF pjson IS NULL THEN
    RAISE EXCEPTION 'Raspunsul Quorvela este gol';
  END IF;
  BEGIN
    v_answer := pjson::json;
  EXCEPTION WHEN invalid_text_representation THEN
    GET STACKED DIAGNOSTICS v_detail = PG_EXCEPTION_DETAIL;
    RAISE EXCEPTION 'Raspunsul Quorvela nu este JSON valid' USING DETAIL = coalesce(v_detail, SQLERRM);
  END;
  IF json_typeof(v_answer) = 'object' THEN
    BEGIN
      v_invoices := v_answer -> 'invoices';
    EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
      -- Somewhere the answer holds an escape the server cannot turn into text (\u0000, a lone surrogate).
      -- The invoices are still stored as received; only their reading goes through a cleaned copy, whose
      -- pieces lie at the same places as in the original.
      v_curat := true;
      v_text := quorvela_json_curat(pjson);
      v_lista := v_text::json -> 'invoices';
      IF v_lista IS NOT NULL THEN
        v_invoices := substr(pjson, strpos(v_text, v_lista::text), length(v_lista::text))::json;
      END IF;
    END;
  END IF;
  IF v_invoices IS NULL OR json_typeof(v_invoices) <> 'array' THEN
    RAISE EXCEPTION 'Raspunsul Quorvela nu contine lista "invoices"';
  END IF;

  -- One statement for the whole answer; each invoice object is read once.
  INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json)
  SELECT quorvela_id_bun(c.id_tok), papiendpoint, x.inv::text, c.data_doc_json, c.nr_doc_json, c.partener_json
    FROM json_array_elements(v_invoices) AS x(inv)
   CROSS JOIN LATERAL quorvela_json_campuri(CASE WHEN v_curat THEN quorvela_json_curat(x.inv::text)::json
                                                 ELSE x.inv END) AS c
   WHERE quorvela_id_bun(c.id_tok) IS NOT NULL
  ON CONFLICT (id_fact, api_end_point) DO NOTHING;
  GET DIAGNOSTICS v_new = ROW_COUNT;

  -- Every invoice stored: nothing to say. Otherwise some were already held (silent), had no usable id, or
  -- repeated an id of the same answer; a second reading says which.
  IF v_new < json_array_length(v_invoices) THEN
    RETURN QUERY
    WITH e AS (
      SELECT x.pos, x.inv, c.id_tok, quorvela_id_bun(c.id_tok) AS id
        FROM json_array_elements(v_invoices) WITH ORDINALITY AS x(inv, pos)
       CROSS JOIN LATERAL quorvela_json_campuri(CASE WHEN v_curat THEN quorvela_json_curat(x.inv::text)::json
                                                     ELSE x.inv END) AS c
    ), k AS (
      SELECT e.*, min(e.pos) FILTER (WHERE e.id IS NOT NULL) OVER (PARTITION BY e.id) AS prima
        FROM e
    )
    SELECT k.pos,
           CASE WHEN k.id IS NULL THEN quorvela_id_motiv(k.pos, k.inv, k.id_tok)
                ELSE format('Factura de pe pozitia %s din raspuns repeta "invoiceId" %s al facturii de pe pozitia %s; '
                            'nu s-a salvat a doua oara', k.pos, k.id, k.prima)
           END
      FROM k
     WHERE k.id IS NULL OR k.pos > k.prima
     ORDER BY k.pos;
  END IF;
END
$$;
