-- One partner per buyer. A VAT code is compared the way the tax office reads it: "RO12345678", "12345678",
-- "ro 12345678" are one code. A buyer without a code is known by its name, compared without letter case and
-- without the blanks around and between its words, and only among the partners without a code: a name alone
-- does not say which company with a code it would be, and a rule that looked there would make the partner of
-- a document depend on which invoices were moved first.

-- The key of a VAT code: no blanks, upper case, no "RO" prefix; null when nothing is left.
CREATE FUNCTION quorvela_cf_cheie(pcf text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT nullif(regexp_replace(upper(regexp_replace(pcf, '\s+', '', 'g')), '^RO', ''), '')
$$;

-- The key of a name: lower case, one blank between words, none around them.
CREATE FUNCTION quorvela_nume_cheie(pnume text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT nullif(lower(btrim(regexp_replace(pnume, '\s+', ' ', 'g'))), '')
$$;

CREATE INDEX partener_cf_cheie ON partener (quorvela_cf_cheie(cod_fiscal), id_partener)
  WHERE quorvela_cf_cheie(cod_fiscal) IS NOT NULL;
CREATE INDEX partener_nume_cheie ON partener (quorvela_nume_cheie(denumire), id_partener)
  WHERE quorvela_cf_cheie(cod_fiscal) IS NULL;

-- The partner of a buyer, created when there is none. Partners already doubled in QEM (two rows for one code,
-- or for one name without a code) stay as they are; the transfer always takes the oldest of them (the lowest
-- id_partener), so every document of the buyer goes to the same one. Transfers that meet the same buyer queue
-- on a lock of its key, so that the second finds the partner the first one created, whatever each one's
-- spelling of the code or the name.
CREATE OR REPLACE FUNCTION quorvela_partener(pcf text, pdenumire text, padresa text)
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  v_cf    text := quorvela_cf_cheie(pcf);
  v_nume  text;
  v       bigint;
BEGIN
  IF v_cf IS NOT NULL THEN
    PERFORM pg_advisory_xact_lock(hashtextextended('partener|cf|' || v_cf, 0));
    SELECT id_partener INTO v FROM partener
     WHERE quorvela_cf_cheie(cod_fiscal) = v_cf ORDER BY id_partener LIMIT 1;
    IF v IS NULL THEN
      INSERT INTO partener (denumire, cod_fiscal, adresa) VALUES (pdenumire, btrim(pcf), padresa)
        RETURNING id_partener INTO v;
    END IF;
  ELSE
    v_nume := quorvela_nume_cheie(pdenumire);
    PERFORM pg_advisory_xact_lock(hashtextextended('partener|nume|' || v_nume, 0));
    SELECT id_partener INTO v FROM partener
     WHERE quorvela_cf_cheie(cod_fiscal) IS NULL AND quorvela_nume_cheie(denumire) = v_nume
     ORDER BY id_partener LIMIT 1;
    IF v IS NULL THEN
      INSERT INTO partener (denumire, adresa) VALUES (pdenumire, padresa)
        ON CONFLICT (denumire) WHERE cod_fiscal IS NULL DO NOTHING
        RETURNING id_partener INTO v;
      IF v IS NULL THEN
        SELECT id_partener INTO v FROM partener WHERE denumire = pdenumire AND cod_fiscal IS NULL;
      END IF;
    END IF;
  END IF;
  RETURN v;
END
$$;
