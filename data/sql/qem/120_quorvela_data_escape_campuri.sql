-- Third pass over the invoice fields and the transfer:
--  * a date is the day PostgreSQL's own date input reads year-month-day, whatever the session's DateStyle
--    and TimeZone, and everything keyed on a date (the lock of one date and number) uses the day itself;
--  * the cleaned copy reads escapes the way JSON does (an escaped backslash starts no escape);
--  * the three list fields always say what fact_c_json says, whoever writes the row;
--  * storing an answer reads it once, and an answer holding a refused escape cleans only the invoices that
--    may hold one;
--  * a transfer's refusals name the line and field of a number PostgreSQL cannot hold, and a partner another
--    transfer is creating at that moment.

-- ---- dates ----

-- The day a text names, as PostgreSQL reads a date year-month-day; null for anything it does not read or
-- that names no fixed day. The SET clauses make the reading the same in every session: the order of day and
-- month comes from DateStyle, and the zone abbreviations a text may carry from timezone_abbreviations. Words
-- relative to the clock (today, now, ...) and infinity name no day of an invoice.
CREATE FUNCTION quorvela_data_text(ptext text)
RETURNS date
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE
SET datestyle = 'ISO, YMD'
SET timezone = 'UTC'
SET timezone_abbreviations = 'Default'
AS $$
BEGIN
  IF ptext IS NULL OR ptext ~* E'\\m(today|tomorrow|yesterday|now|infinity)\\M' THEN
    RETURN NULL;
  END IF;
  RETURN ptext::date;
EXCEPTION WHEN data_exception THEN
  RETURN NULL;
END
$$;

-- A JSON date token (a string, or a number as written) read as above. The back office's own form,
-- "yyyy-mm-dd", is read here without leaving SQL, one regular expression saying whether it names a day
-- (29 February goes the long way, for its leap years): storing an answer reads one per invoice.
CREATE OR REPLACE FUNCTION quorvela_json_data(ptoken json)
RETURNS date
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN ptoken::text ~
                   '^"(?!0000)[0-9]{4}-(?:(?:0[1-9]|1[0-2])-(?:0[1-9]|1[0-9]|2[0-8])|(?:0[13-9]|1[0-2])-(?:29|30)|(?:0[13578]|1[02])-31)"$'
              THEN make_date(substr(ptoken::text, 2, 4)::int, substr(ptoken::text, 7, 2)::int,
                             substr(ptoken::text, 10, 2)::int)
              WHEN json_typeof(ptoken) IN ('string', 'number') THEN quorvela_data_text(ptoken #>> '{}')
         END
$$;

-- ---- escapes ----

-- A text holding U+FFFF is one that held an escape PostgreSQL refuses (see quorvela_json_curat). It is found
-- in the decoded text: an escaped backslash followed by "uffff" is ordinary text.
CREATE OR REPLACE FUNCTION quorvela_json_text(ptoken json)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN left(ptoken::text, 1) = '"' AND strpos(ptoken::text, E'\\') = 0 THEN
                -- Without a backslash a string holds no quote but its two own: it is its text between them.
                CASE WHEN strpos(ptoken::text, chr(65535)) = 0 THEN btrim(ptoken::text, '"') END
              ELSE
                CASE json_typeof(ptoken)
                  WHEN 'string' THEN CASE WHEN strpos(ptoken #>> '{}', chr(65535)) = 0 THEN ptoken #>> '{}' END
                  WHEN 'number' THEN ptoken::text
                  WHEN 'boolean' THEN ptoken::text
                END
         END
$$;

-- The JSON text with every escape that PostgreSQL's JSON functions refuse to turn into text (\u0000, a lone
-- surrogate) replaced by \uffff, which they accept; the same length, so a piece found in the result lies at
-- the same place in the original. Escapes are read as JSON reads them, left to right: each escaped backslash
-- is first set aside as two characters no JSON text can hold raw (U+0001), so that every backslash left
-- starts an escape. Only for texts that are valid JSON.
CREATE OR REPLACE FUNCTION quorvela_json_curat(ptext text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN strpos(ptext, E'\\u') = 0 THEN ptext ELSE
    replace(
      regexp_replace(
        regexp_replace(
          replace(replace(ptext, E'\\\\', E'\x01\x01'), E'\\u0000', E'\\uffff'),
          $r$\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F][0-9a-fA-F]{2})$r$, E'\\\\uffff', 'g'),
        $r$(?<!\\u[dD][89abAB][0-9a-fA-F]{2})\\u[dD][c-fC-F][0-9a-fA-F]{2}$r$, E'\\\\uffff', 'g'),
      E'\x01\x01', E'\\\\')
  END
$$;

-- A copy of a JSON text in which every \u escape is a \b escape followed by its four letters: of the same
-- length and shape, with nothing PostgreSQL refuses to decode, so that the members of an answer can be found
-- and split in it. Only for a text without the two characters "\b" anywhere: then the copy turns back into
-- the original exactly (quorvela_json_b_in_u), piece by piece. Escaped backslashes are set aside first, as
-- two characters no JSON text can hold raw (U+0001), so that every backslash left starts an escape. Plain
-- replacements: an answer of a hundred megabytes goes through in a fraction of a second, where the cleaned
-- copy's regular expressions would take many.
CREATE FUNCTION quorvela_json_u_in_b(ptext text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN strpos(ptext, E'\\\\') = 0 THEN replace(ptext, E'\\u', E'\\b')
              ELSE replace(replace(replace(ptext, E'\\\\', E'\x01\x01'), E'\\u', E'\\b'), E'\x01\x01', E'\\\\')
         END
$$;

CREATE FUNCTION quorvela_json_b_in_u(ptext text)
RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN strpos(ptext, E'\\\\') = 0 THEN replace(ptext, E'\\b', E'\\u')
              ELSE replace(replace(replace(ptext, E'\\\\', E'\x01\x01'), E'\\b', E'\\u'), E'\x01\x01', E'\\\\')
         END
$$;

-- Whether a JSON text may hold an escape PostgreSQL refuses: only \u0000 and \uD800-\uDFFF are, so a text
-- without "\u0000", "\ud" and "\uD" holds none. Plain searches, which a back office that escapes every
-- letter beyond ASCII (\u0219 and the like) passes without going through the cleaned copy.
CREATE FUNCTION quorvela_poate_refuza(ptext text)
RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT strpos(ptext, E'\\u') > 0
         AND (strpos(ptext, E'\\u0000') > 0 OR strpos(ptext, E'\\ud') > 0 OR strpos(ptext, E'\\uD') > 0)
$$;

-- ---- the three list fields ----

CREATE TYPE quorvela_r_factura AS ("invoiceId" json, header json);
CREATE TYPE quorvela_r_header AS ("generalInformation" json, "buyerInformation" json);
CREATE TYPE quorvela_r_general AS ("invoiceDate" json, "invoiceNumber" json);
CREATE TYPE quorvela_r_buyer AS ("buyerName" json);

-- As before, one reading per level. json_populate_record hands each level on as one value, where
-- json_to_record filled a row store per level and per invoice; measured, the cheaper of the two. OFFSET 0
-- keeps each level read once instead of once per member taken from it.
CREATE OR REPLACE FUNCTION quorvela_json_campuri(pinv json)
RETURNS TABLE (id_tok json, data_doc_json date, nr_doc_json text, partener_json text)
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT (f.r)."invoiceId",
         quorvela_json_data((g.r)."invoiceDate"),
         quorvela_json_text((g.r)."invoiceNumber"),
         quorvela_json_text((b.r)."buyerName")
    FROM (SELECT json_populate_record(NULL::quorvela_r_factura,
                                      CASE WHEN json_typeof(pinv) = 'object' THEN pinv END) AS r OFFSET 0) AS f
   CROSS JOIN LATERAL (SELECT json_populate_record(NULL::quorvela_r_header,
                                                   CASE WHEN json_typeof((f.r).header) = 'object'
                                                        THEN (f.r).header END) AS r OFFSET 0) AS h
   CROSS JOIN LATERAL (SELECT json_populate_record(NULL::quorvela_r_general,
                                                   CASE WHEN json_typeof((h.r)."generalInformation") = 'object'
                                                        THEN (h.r)."generalInformation" END) AS r OFFSET 0) AS g
   CROSS JOIN LATERAL (SELECT json_populate_record(NULL::quorvela_r_buyer,
                                                   CASE WHEN json_typeof((h.r)."buyerInformation") = 'object'
                                                        THEN (h.r)."buyerInformation" END) AS r OFFSET 0) AS b
$$;

-- The fields are recomputed on every insert and on every update that names fact_c_json or one of them, so
-- that no writer can make them say something the JSON does not: the transfer builds the document from them.
-- The one exception is o_quorvela_log_ins, which has just read them from the same invoice in the same
-- statement; it marks its inserts through the setting below, set around that one statement only. (A
-- writer that sets it on purpose could equally switch the trigger off: both guard against mistakes, not
-- against the database's owner.)
DROP TRIGGER log_quorvela_campuri_ins ON log_quorvela;
DROP TRIGGER log_quorvela_campuri_upd ON log_quorvela;
CREATE TRIGGER log_quorvela_campuri_ins BEFORE INSERT ON log_quorvela FOR EACH ROW
  WHEN (current_setting('quorvela.campuri_citite', true) IS DISTINCT FROM 'o_quorvela_log_ins')
  EXECUTE FUNCTION quorvela_log_campuri();
CREATE TRIGGER log_quorvela_campuri_upd
  BEFORE UPDATE OF fact_c_json, data_doc_json, nr_doc_json, partener_json ON log_quorvela FOR EACH ROW
  EXECUTE FUNCTION quorvela_log_campuri();

-- Rows stored so far: dates PostgreSQL reads that the earlier reading left empty, texts the earlier cleaned
-- copy misread, fields a writer set apart. Only the rows that change are written (the trigger then reads
-- them once more, which is cheap for so few).
UPDATE log_quorvela l
   SET fact_c_json = l.fact_c_json
  FROM (SELECT k.ctid AS t, c.data_doc_json, c.nr_doc_json, c.partener_json
          FROM log_quorvela k CROSS JOIN LATERAL quorvela_campuri(k.fact_c_json) c) n
 WHERE l.ctid = n.t
   AND (l.data_doc_json, l.nr_doc_json, l.partener_json) IS DISTINCT FROM (n.data_doc_json, n.nr_doc_json, n.partener_json);

-- ---- storing an answer ----

-- As before (see the earlier definition for what it stores and refuses), with changes of speed: the fields
-- are read in fewer passes, the invoices that could not be stored are found among the invoices already read
-- instead of in a second reading of the answer, and an answer holding a refused escape finds and splits its
-- invoice list in a copy made by plain replacements, then cleans only the invoices that may hold one.
CREATE OR REPLACE FUNCTION o_quorvela_log_ins(pjson text, papiendpoint text)
RETURNS TABLE (pozitie bigint, motiv text)
LANGUAGE plpgsql
SET work_mem = '64MB'
AS $$
DECLARE
  v_answer   json;
  v_invoices json;
  v_curat    boolean := false;
  v_u_in_b   boolean := false;
  v_text     text;
  v_lista    json;
  v_detail   text;
  v_marcaj   text;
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
      -- Somewhere the answer holds an escape the server cannot turn into text. The list is found and split in
      -- a copy where every \u escape is a \b one; each invoice is turned back into its original text, and
      -- read through its cleaned copy when it may hold such an escape. An answer that already holds "\b", or
      -- whose list is not found that way (a key written with \u escapes), is cleaned whole: slower, the same.
      v_curat := true;
      IF strpos(pjson, E'\\b') = 0 THEN
        v_invoices := quorvela_json_u_in_b(pjson)::json -> 'invoices';
        v_u_in_b := v_invoices IS NOT NULL;
      END IF;
      IF NOT v_u_in_b THEN
        v_text := quorvela_json_curat(pjson);
        v_lista := v_text::json -> 'invoices';
        IF v_lista IS NOT NULL THEN
          v_invoices := substr(pjson, strpos(v_text, v_lista::text), length(v_lista::text))::json;
        END IF;
      END IF;
    END;
  END IF;
  IF v_invoices IS NULL OR json_typeof(v_invoices) <> 'array' THEN
    RAISE EXCEPTION 'Raspunsul Quorvela nu contine lista "invoices"';
  END IF;

  -- One statement for the whole answer: each invoice object is read once, stored, and judged. Only an
  -- invoice that may hold a refused escape is read through its cleaned copy. Every invoice stored: nothing
  -- to say. Otherwise some were already held (silent), had no usable id, or repeated an id of the same
  -- answer, and the invoices already read say which (no second reading of the answer). The mark that spares
  -- the insert trigger lasts for this statement only (an error undoes it with the statement).
  v_marcaj := current_setting('quorvela.campuri_citite', true);
  PERFORM set_config('quorvela.campuri_citite', 'o_quorvela_log_ins', true);
  RETURN QUERY
  WITH e AS MATERIALIZED (
    SELECT x.pos, coalesce(o.inv, x.inv) AS inv, c.id_tok, quorvela_id_bun(c.id_tok) AS id,
           c.data_doc_json, c.nr_doc_json, c.partener_json
      FROM json_array_elements(v_invoices) WITH ORDINALITY AS x(inv, pos)
     CROSS JOIN LATERAL (SELECT CASE WHEN v_u_in_b AND strpos(x.inv::text, E'\\b') > 0
                                     THEN quorvela_json_b_in_u(x.inv::text)::json END AS inv OFFSET 0) AS o
     CROSS JOIN LATERAL quorvela_json_campuri(
             CASE WHEN NOT v_curat THEN x.inv
                  -- In the copy, an invoice without \b had no \u escape: nothing in it to clean.
                  WHEN o.inv IS NOT NULL THEN CASE WHEN quorvela_poate_refuza(o.inv::text)
                                                   THEN quorvela_json_curat(o.inv::text)::json ELSE o.inv END
                  WHEN v_u_in_b THEN x.inv
                  WHEN quorvela_poate_refuza(x.inv::text) THEN quorvela_json_curat(x.inv::text)::json
                  ELSE x.inv END) AS c
  ), stocate AS (
    INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json)
    SELECT e.id, papiendpoint, e.inv::text, e.data_doc_json, e.nr_doc_json, e.partener_json
      FROM e
     WHERE e.id IS NOT NULL
    ON CONFLICT (id_fact, api_end_point) DO NOTHING
    RETURNING 1
  ), k AS (
    SELECT e.pos, e.inv, e.id_tok, e.id,
           min(e.pos) FILTER (WHERE e.id IS NOT NULL) OVER (PARTITION BY e.id) AS prima
      FROM e
     WHERE (SELECT count(*) FROM stocate) < (SELECT count(*) FROM e)
  )
  SELECT k.pos,
         CASE WHEN k.id IS NULL THEN quorvela_id_motiv(k.pos, k.inv, k.id_tok)
              ELSE format('Factura de pe pozitia %s din raspuns repeta "invoiceId" %s al facturii de pe pozitia %s; '
                          'nu s-a salvat a doua oara', k.pos, k.id, k.prima)
         END
    FROM k
   WHERE k.id IS NULL OR k.pos > k.prima
   ORDER BY k.pos;
  PERFORM set_config('quorvela.campuri_citite', coalesce(v_marcaj, ''), true);
END
$$;

-- ---- the transfer ----

-- A JSON number as numeric, or null when PostgreSQL cannot hold it (an exponent past its range, in either
-- direction). Only a number with an exponent or thousands of digits can be out of range, so the others are
-- read without the cost of catching an error.
CREATE FUNCTION quorvela_numar_text(ptext text)
RETURNS numeric
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
BEGIN
  RETURN ptext::numeric;
EXCEPTION WHEN numeric_value_out_of_range OR invalid_text_representation THEN
  RETURN NULL;
END
$$;

CREATE FUNCTION quorvela_json_numar(ptoken json)
RETURNS numeric
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN json_typeof(ptoken) IS DISTINCT FROM 'number' THEN NULL
              WHEN strpos(ptoken::text, 'e') = 0 AND strpos(ptoken::text, 'E') = 0 AND length(ptoken::text) < 1000
              THEN ptoken::text::numeric
              ELSE quorvela_numar_text(ptoken::text) END
$$;

-- Why a JSON number PostgreSQL cannot hold is refused: too large, or too many decimals.
CREATE FUNCTION quorvela_numar_motiv(ptext text)
RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN ptext ~ '[eE]-' THEN 'are prea multe zecimale' ELSE 'este prea mare' END
$$;

-- An amount of the invoice's totals: a JSON number that fits QEM's two decimals.
CREATE OR REPLACE FUNCTION quorvela_suma_total(ptotals json, pcamp text, peticheta text)
RETURNS numeric
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  v numeric;
BEGIN
  IF json_typeof(ptotals -> pcamp) IS DISTINCT FROM 'number' THEN
    RAISE EXCEPTION 'Factura nu are totalurile ca numere (totals: netAmount, vatAmount, grossAmount)';
  END IF;
  v := quorvela_json_numar(ptotals -> pcamp);
  IF v IS NULL THEN
    RAISE EXCEPTION '% (totals.%) % %; QEM nu il poate tine', peticheta, pcamp, left(ptotals ->> pcamp, 40),
      quorvela_numar_motiv(ptotals ->> pcamp);
  END IF;
  IF abs(v) >= 10000000000000 THEN
    RAISE EXCEPTION '% (totals.%) % este prea mare pentru QEM (cel mult 13 cifre inainte de virgula)',
      peticheta, pcamp, ptotals ->> pcamp;
  END IF;
  IF v <> round(v, 2) THEN
    RAISE EXCEPTION '% (totals.%) % are mai mult de doua zecimale; in QEM totalurile au doua zecimale',
      peticheta, pcamp, ptotals ->> pcamp;
  END IF;
  RETURN v;
END
$$;

-- As before (see the earlier definition), with these changes:
--  * the lock that queues transfers of one date and number is keyed on the day's number, not on a text
--    whose form follows the session's DateStyle: two clerks with different settings share it;
--  * a line amount PostgreSQL cannot hold is refused naming the line and the field;
--  * a wait for another transfer that is creating the same partner, or holding anything else this one needs,
--    ends with a message saying so and SQLSTATE 55P03, like the wait for the invoice itself;
--  * the channels of an ambiguous id are named also when one of them is empty.
CREATE OR REPLACE FUNCTION o_quorvela_fact_ins(pemitent text, pidfact bigint, papiendpoint text DEFAULT NULL)
RETURNS bigint
LANGUAGE plpgsql
SET lock_timeout = '5s'
AS $$
DECLARE
  -- Widths of doc.nr_doc and doc.partener. A cut number would never match its log row again, so a value
  -- that does not fit is refused, never shortened.
  c_nr_doc_max   constant integer := 15;
  c_partener_max constant integer := 100;

  v_randuri    integer;
  v_canale     text;
  v_canal      text;
  v_json_txt   text;
  v_data       date;
  v_nr         text;
  v_partener   text;
  j            json;
  v_gi         json;
  v_buyer      json;
  v_totals     json;
  v_lines      json;
  v_nr_linii   integer;
  v_tok        text;
  v_scadenta   date;
  v_cf         text;
  v_adresa     text;
  v_moneda     text;
  v_net        numeric;
  v_tva        numeric;
  v_total      numeric;
  v_sum_net    numeric;
  v_sum_tva    numeric;
  v_toleranta  numeric;
  v_rotunjire  text;
  v_linie_rea  bigint;
  v_camp_rau   text;
  v_id_partener bigint;
  v_id_doc     bigint;
BEGIN
  IF pidfact IS NULL THEN
    RAISE EXCEPTION 'Lipseste idFact-ul facturii';
  END IF;

  -- The lock comes before every check: a second transfer of the same invoice waits here until the first
  -- one commits, and then finds its document.
  BEGIN
    SELECT count(*), string_agg(coalesce(l.api_end_point, 'fara canal'), ' si ' ORDER BY l.api_end_point),
           min(l.api_end_point), min(l.fact_c_json), min(l.data_doc_json), min(l.nr_doc_json), min(l.partener_json)
      INTO v_randuri, v_canale, v_canal, v_json_txt, v_data, v_nr, v_partener
      FROM (SELECT api_end_point, fact_c_json, data_doc_json, nr_doc_json, partener_json
              FROM log_quorvela
             WHERE id_fact = pidfact AND (papiendpoint IS NULL OR api_end_point = papiendpoint)
               FOR UPDATE) l;
  EXCEPTION WHEN lock_not_available THEN
    RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
      MESSAGE = format('Factura cu idFact %s este mutata chiar acum de alt utilizator; incercati din nou peste '
                       'cateva momente', pidfact);
  END;
  IF v_randuri = 0 THEN
    IF papiendpoint IS NULL THEN
      RAISE EXCEPTION 'Factura cu idFact % nu a fost preluata din Quorvela', pidfact;
    END IF;
    RAISE EXCEPTION 'Factura cu idFact % nu a fost preluata din Quorvela pe canalul %', pidfact, papiendpoint;
  ELSIF v_randuri > 1 THEN
    RAISE EXCEPTION 'Factura cu idFact % este preluata pe mai multe canale (%); nu se poate alege una dintre ele',
      pidfact, coalesce(v_canale, '');
  END IF;

  IF pemitent IS NULL OR NOT EXISTS (SELECT 1 FROM emitent WHERE emitent = pemitent) THEN
    RAISE EXCEPTION 'Utilizatorul "%" nu exista in QEM', coalesce(pemitent, '');
  END IF;

  IF v_json_txt IS NULL THEN
    RAISE EXCEPTION 'Factura cu idFact % nu are continut JSON', pidfact;
  END IF;
  BEGIN
    j := v_json_txt::json;
  EXCEPTION WHEN invalid_text_representation THEN
    RAISE EXCEPTION 'Factura cu idFact % nu are un JSON valid', pidfact USING DETAIL = SQLERRM;
  END;
  -- An escape the server cannot hold as text anywhere in the invoice: read it through the cleaned copy, where
  -- such a text reads as unreadable and is refused below if the document needs it.
  BEGIN
    v_gi := j -> 'header' -> 'generalInformation';
  EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
    j := quorvela_json_curat(v_json_txt)::json;
    v_gi := j -> 'header' -> 'generalInformation';
  END;
  v_buyer := j -> 'header' -> 'buyerInformation';

  -- Date, number and buyer: the values stored beside the invoice, which the list joins on.
  IF v_data IS NULL THEN
    v_tok := quorvela_json_brut(v_json_txt, '{header,generalInformation,invoiceDate}');
    IF v_tok IS NULL OR v_tok = 'null' OR btrim(v_tok, ' "') = '' THEN
      RAISE EXCEPTION 'Factura nu are data (invoiceDate)';
    END IF;
    RAISE EXCEPTION 'Data facturii (invoiceDate) nu este o data valida (aaaa-ll-zz): %', left(v_tok, 60);
  END IF;
  IF v_nr IS NULL OR btrim(v_nr) = '' THEN
    v_tok := quorvela_json_brut(v_json_txt, '{header,generalInformation,invoiceNumber}');
    IF v_nr IS NOT NULL OR v_tok IS NULL OR v_tok = 'null' THEN
      RAISE EXCEPTION 'Factura nu are numar (invoiceNumber)';
    END IF;
    RAISE EXCEPTION 'Numarul facturii (invoiceNumber) nu se poate citi ca text: %', left(v_tok, 80);
  END IF;
  IF v_partener IS NULL OR btrim(v_partener) = '' THEN
    v_tok := quorvela_json_brut(v_json_txt, '{header,buyerInformation,buyerName}');
    IF v_partener IS NOT NULL OR v_tok IS NULL OR v_tok = 'null' THEN
      RAISE EXCEPTION 'Factura nu are cumparator (buyerName)';
    END IF;
    RAISE EXCEPTION 'Numele cumparatorului (buyerName) nu se poate citi ca text: %', left(v_tok, 80);
  END IF;
  IF length(v_nr) > c_nr_doc_max THEN
    RAISE EXCEPTION 'Numarul facturii "%" are % caractere; in QEM numarul are cel mult %',
      v_nr, length(v_nr), c_nr_doc_max;
  END IF;
  IF length(v_partener) > c_partener_max THEN
    RAISE EXCEPTION 'Numele cumparatorului "%..." are % caractere; in QEM partenerul are cel mult %',
      left(v_partener, 40), length(v_partener), c_partener_max;
  END IF;

  IF v_gi -> 'dueDate' IS NOT NULL AND json_typeof(v_gi -> 'dueDate') <> 'null' THEN
    v_scadenta := quorvela_json_data(v_gi -> 'dueDate');
    IF v_scadenta IS NULL THEN
      RAISE EXCEPTION 'Data scadentei (dueDate) nu este o data valida (aaaa-ll-zz): %',
        left(coalesce(quorvela_json_brut(v_json_txt, '{header,generalInformation,dueDate}'),
                      (v_gi -> 'dueDate')::text), 60);
    END IF;
  END IF;
  v_moneda := coalesce(nullif(btrim(quorvela_text_citit(v_gi -> 'currency', v_json_txt,
                                                        '{header,generalInformation,currency}', 'Moneda')), ''), 'RON');
  IF v_moneda !~ '^[A-Za-z]{3}$' THEN
    RAISE EXCEPTION 'Moneda facturii "%" nu este un cod de 3 litere', left(v_moneda, 40);
  END IF;
  v_cf := nullif(btrim(quorvela_text_citit(v_buyer -> 'buyerVatCode', v_json_txt,
                                           '{header,buyerInformation,buyerVatCode}', 'Codul fiscal al cumparatorului')), '');
  v_adresa := quorvela_text_citit(v_buyer -> 'buyerAddress', v_json_txt,
                                  '{header,buyerInformation,buyerAddress}', 'Adresa cumparatorului');

  v_totals := j -> 'totals';
  v_net   := quorvela_suma_total(v_totals, 'netAmount', 'Totalul fara TVA');
  v_tva   := quorvela_suma_total(v_totals, 'vatAmount', 'Totalul TVA');
  v_total := quorvela_suma_total(v_totals, 'grossAmount', 'Totalul facturii');

  v_lines := j -> 'lines';
  IF json_typeof(v_lines) IS DISTINCT FROM 'array' OR json_array_length(v_lines) = 0 THEN
    RAISE EXCEPTION 'Factura nu are linii (lines)';
  END IF;
  v_nr_linii := json_array_length(v_lines);
  SELECT min(x.pos) INTO v_linie_rea
    FROM json_array_elements(v_lines) WITH ORDINALITY AS x(l, pos)
   WHERE json_typeof(x.l -> 'netAmount') IS DISTINCT FROM 'number'
      OR json_typeof(x.l -> 'vatAmount') IS DISTINCT FROM 'number'
      OR coalesce(json_typeof(x.l -> 'quantity'), 'null') NOT IN ('number', 'null')
      OR coalesce(json_typeof(x.l -> 'unitPrice'), 'null') NOT IN ('number', 'null')
      OR coalesce(json_typeof(x.l -> 'vatRate'), 'null') NOT IN ('number', 'null');
  IF v_linie_rea IS NOT NULL THEN
    RAISE EXCEPTION 'Linia % a facturii are sume lipsa sau care nu sunt numere', v_linie_rea;
  END IF;
  SELECT x.pos, f.camp, (x.l -> f.camp)::text INTO v_linie_rea, v_camp_rau, v_tok
    FROM json_array_elements(v_lines) WITH ORDINALITY AS x(l, pos)
   CROSS JOIN unnest(ARRAY['quantity', 'unitPrice', 'vatRate', 'netAmount', 'vatAmount']) WITH ORDINALITY AS f(camp, o)
   WHERE json_typeof(x.l -> f.camp) = 'number' AND quorvela_json_numar(x.l -> f.camp) IS NULL
   ORDER BY x.pos, f.o LIMIT 1;
  IF v_linie_rea IS NOT NULL THEN
    RAISE EXCEPTION 'Linia % a facturii: % % %; QEM nu il poate tine', v_linie_rea, v_camp_rau, left(v_tok, 40),
      quorvela_numar_motiv(v_tok);
  END IF;
  SELECT x.pos, f.camp INTO v_linie_rea, v_camp_rau
    FROM json_array_elements(v_lines) WITH ORDINALITY AS x(l, pos)
   CROSS JOIN unnest(ARRAY['itemCode', 'itemName', 'unit']) AS f(camp)
   WHERE coalesce(json_typeof(x.l -> f.camp), 'null') <> 'null' AND quorvela_json_text(x.l -> f.camp) IS NULL
   ORDER BY x.pos LIMIT 1;
  IF v_linie_rea IS NOT NULL THEN
    RAISE EXCEPTION 'Linia % a facturii: % nu se poate citi ca text: %', v_linie_rea, v_camp_rau,
      left(coalesce(quorvela_json_brut(v_json_txt, ARRAY['lines', (v_linie_rea - 1)::text, v_camp_rau]),
                    (v_lines -> (v_linie_rea - 1)::int -> v_camp_rau)::text), 80);
  END IF;

  -- Each line is rounded to cents on its own, so the stated totals may lie up to half a cent per line away
  -- from the sum of the lines; anything more is a real mismatch.
  SELECT sum((l ->> 'netAmount')::numeric), sum((l ->> 'vatAmount')::numeric)
    INTO v_sum_net, v_sum_tva
    FROM json_array_elements(v_lines) AS l;
  v_toleranta := 0.005 * v_nr_linii;
  v_rotunjire := CASE WHEN v_nr_linii = 1 THEN 'unei linii' ELSE format('celor %s linii', v_nr_linii) END;
  IF abs(v_sum_net - v_net) > v_toleranta THEN
    RAISE EXCEPTION 'Liniile facturii nu dau totalul fara TVA: suma liniilor este %, totalul este %; diferenta de % '
                    'depaseste rotunjirea % (cel mult %)', v_sum_net, v_net, abs(v_sum_net - v_net), v_rotunjire,
                    v_toleranta;
  END IF;
  IF abs(v_sum_tva - v_tva) > v_toleranta THEN
    RAISE EXCEPTION 'Liniile facturii nu dau totalul TVA: suma liniilor este %, totalul este %; diferenta de % '
                    'depaseste rotunjirea % (cel mult %)', v_sum_tva, v_tva, abs(v_sum_tva - v_tva), v_rotunjire,
                    v_toleranta;
  END IF;
  IF abs(v_net + v_tva - v_total) > 0.01 THEN
    RAISE EXCEPTION 'Totalul facturii % nu este egal cu valoarea fara TVA % plus TVA %', v_total, v_net, v_tva;
  END IF;

  -- Two log rows (other ids, or the other channel) may carry the same date and number; their transfers
  -- queue here so that the check below and the insert cannot interleave. The day goes into the key as its
  -- number: its text would follow each session's DateStyle, and two sessions would take different locks.
  BEGIN
    PERFORM pg_advisory_xact_lock(hashtextextended('FactCI|' || (v_data - DATE '2000-01-01') || '|' || v_nr, 0));
  EXCEPTION WHEN lock_not_available THEN
    RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
      MESSAGE = format('O alta factura cu numarul %s din %s este mutata chiar acum; incercati din nou peste '
                       'cateva momente', v_nr, to_char(v_data, 'YYYY-MM-DD'));
  END;
  IF EXISTS (SELECT 1 FROM doc WHERE tip_doc = 'FactCI' AND data_doc = v_data AND nr_doc = v_nr) THEN
    RAISE EXCEPTION 'Factura % din % exista deja in QEM', v_nr, to_char(v_data, 'YYYY-MM-DD');
  END IF;

  -- The partner: by VAT code when the invoice has one, otherwise by name. ON CONFLICT covers a transfer of
  -- another invoice that creates the same partner at the same moment: this one waits for it to end, and a
  -- wait longer than the lock limit is refused as "try again", since nothing is wrong with the invoice.
  BEGIN
    IF v_cf IS NOT NULL THEN
      SELECT id_partener INTO v_id_partener FROM partener WHERE cod_fiscal = v_cf;
      IF v_id_partener IS NULL THEN
        INSERT INTO partener (denumire, cod_fiscal, adresa) VALUES (v_partener, v_cf, v_adresa)
          ON CONFLICT (cod_fiscal) WHERE cod_fiscal IS NOT NULL DO NOTHING
          RETURNING id_partener INTO v_id_partener;
        IF v_id_partener IS NULL THEN
          SELECT id_partener INTO v_id_partener FROM partener WHERE cod_fiscal = v_cf;
        END IF;
      END IF;
    ELSE
      SELECT id_partener INTO v_id_partener FROM partener WHERE denumire = v_partener
        ORDER BY cod_fiscal IS NULL DESC, id_partener LIMIT 1;
      IF v_id_partener IS NULL THEN
        INSERT INTO partener (denumire, adresa) VALUES (v_partener, v_adresa)
          ON CONFLICT (denumire) WHERE cod_fiscal IS NULL DO NOTHING
          RETURNING id_partener INTO v_id_partener;
        IF v_id_partener IS NULL THEN
          SELECT id_partener INTO v_id_partener FROM partener WHERE denumire = v_partener AND cod_fiscal IS NULL;
        END IF;
      END IF;
    END IF;
  EXCEPTION WHEN lock_not_available THEN
    RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
      MESSAGE = format('Alt transfer creeaza acum acelasi partener (%s); incercati din nou peste cateva momente',
                       coalesce(v_cf, v_partener));
  END;

  -- The totals as the invoice states them; the lines as the invoice gives them. Anything else held by another
  -- session (the user's row, the partner's) is, again, a reason to try later, not a fault of the invoice.
  BEGIN
    INSERT INTO doc (tip_doc, data_doc, nr_doc, partener, id_partener, emitent, moneda, data_scadenta,
                     valoare_fara_tva, valoare_tva, valoare_totala, id_fact, api_end_point)
    VALUES ('FactCI', v_data, v_nr, v_partener, v_id_partener, pemitent, upper(v_moneda), v_scadenta,
            v_net, v_tva, v_total, pidfact, v_canal)
    RETURNING id_doc INTO v_id_doc;
  EXCEPTION WHEN lock_not_available THEN
    RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
      MESSAGE = 'Datele de care are nevoie factura (utilizatorul, partenerul) sunt blocate chiar acum de alta '
                'operatie in QEM; incercati din nou peste cateva momente';
  END;

  INSERT INTO doc_linie (id_doc, nr_linie, cod_articol, denumire, um, cantitate, pret_unitar, cota_tva,
                         valoare_fara_tva, valoare_tva)
  SELECT v_id_doc, x.pos, quorvela_json_text(x.l -> 'itemCode'), quorvela_json_text(x.l -> 'itemName'),
         quorvela_json_text(x.l -> 'unit'),
         (x.l ->> 'quantity')::numeric, (x.l ->> 'unitPrice')::numeric, (x.l ->> 'vatRate')::numeric,
         (x.l ->> 'netAmount')::numeric, (x.l ->> 'vatAmount')::numeric
    FROM json_array_elements(v_lines) WITH ORDINALITY AS x(l, pos)
  ;

  RETURN v_id_doc;
END
$$;
