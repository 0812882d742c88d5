-- Fourth pass over the contract:
--  * one client invoice per logged invoice, whoever calls and however: the database refuses a second 'FactCI'
--    made from the same id and channel, the transfer runs only under READ COMMITTED (where each of its
--    statements sees what the transfers before it committed), and an invoice moved once is refused as
--    already in QEM even when its JSON changed since;
--  * a date is a calendar day of years 1 to 9999 written year-month-day, and nothing else PostgreSQL reads;
--  * an invoice number is stored without the blanks around it;
--  * the list fields are read from the JSON by the insert trigger on every insert, with no way around it;
--  * two answers stored at once insert their invoices in the same order, so neither waits on the other;
--  * a number the database cannot hold is refused in the words the rest of its kind uses.

-- ---- one document per invoice ----

-- The invoice a 'FactCI' was made from is its origin: a second document from the same id and channel is refused
-- by the database itself. Documents typed by hand have no id and stay free; a document without a channel (an
-- older caller's) counts as one channel of its own. A database that already holds such doubles keeps them, for
-- the accountant to settle: they are named here and left out of the index, and every later one is refused.
DO $$
DECLARE
  v_dubluri bigint[];
  v_lista   text;
BEGIN
  SELECT array_agg(d.id_doc ORDER BY d.id_doc),
         string_agg(format('documentul %s (idFact %s, canal %s)', d.id_doc, d.id_fact,
                           coalesce(d.api_end_point, 'fara canal')), '; ' ORDER BY d.id_doc)
    INTO v_dubluri, v_lista
    FROM (SELECT id_doc, id_fact, api_end_point,
                 row_number() OVER (PARTITION BY id_fact, api_end_point ORDER BY id_doc) AS n
            FROM doc
           WHERE tip_doc = 'FactCI' AND id_fact IS NOT NULL) d
   WHERE d.n > 1;
  IF v_dubluri IS NOT NULL THEN
    RAISE WARNING 'QEM are deja facturi mutate de doua ori din Quorvela; raman neschimbate pentru contabil: %', v_lista;
  END IF;
  EXECUTE format('CREATE UNIQUE INDEX doc_factci_origine ON doc (id_fact, api_end_point) NULLS NOT DISTINCT '
                 'WHERE tip_doc = %L AND id_fact IS NOT NULL%s', 'FactCI',
                 CASE WHEN v_dubluri IS NULL THEN ''
                      ELSE format(' AND id_doc <> ALL (%L::bigint[])', v_dubluri) END);
END
$$;

-- ---- dates ----

-- The day a text names, written year-month-day: "2025-07-01", "2025-7-1", "2025/07/01", "2025.07.01", a two-digit
-- year ("25-07-01", read as PostgreSQL reads it), eight digits ("20250701"), each with blanks around and a time
-- of day after it if need be ("2025-07-01T10:00:00", "2025-07-01 10:00:00+03"). PostgreSQL's date input reads
-- much more (era words, Julian and ordinal days, five-digit years, "epoch", month names, words for a time):
-- nothing a clerk writes for an invoice's day, and a BC day would print as the same digits as its AD twin.
-- Null for anything else, and for a day outside the years 1 to 9999.
CREATE OR REPLACE FUNCTION quorvela_data_text(ptext text)
RETURNS date
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE
SET datestyle = 'ISO, YMD'
SET timezone = 'UTC'
SET timezone_abbreviations = 'Default'
AS $$
DECLARE
  v date;
BEGIN
  IF ptext IS NULL OR ptext !~ ('^\s*(?:[0-9]{8}|[0-9]{2}(?:[0-9]{2})?([-/.])[0-9]{1,2}\1[0-9]{1,2})'
                                 '(?:[T ][0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]{1,6})?)?'
                                 '(?: ?(?:Z|[+-][0-9]{1,2}(?::?[0-9]{2})?))?)?\s*$') THEN
    RETURN NULL;
  END IF;
  v := ptext::date;
  IF v < DATE '0001-01-01' OR v > DATE '9999-12-31' THEN
    RETURN NULL;
  END IF;
  RETURN v;
EXCEPTION WHEN data_exception THEN
  RETURN NULL;
END
$$;

-- ---- the list fields ----

-- As before, and the number without the blanks around it: " QVB-1 " and "QVB-1" are one invoice number, in the
-- list and in QEM.
CREATE OR REPLACE FUNCTION quorvela_json_campuri(pinv json)
RETURNS TABLE (id_tok json, data_doc_json date, nr_doc_json text, partener_json text)
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT (f.r)."invoiceId",
         quorvela_json_data((g.r)."invoiceDate"),
         btrim(quorvela_json_text((g.r)."invoiceNumber"), E' \t\r\n'),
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

-- The fields of every row written, read from the row's own JSON: by the trigger, on every insert and on every
-- update that names the JSON or a field. Nothing lets a writer bring fields of its own (the earlier exception for
-- the storing function was a setting any session could set); only the table's owner can switch a trigger off.
-- One subtransaction per row: the JSON of an answer is almost always readable as it is, and only when it is not
-- (invalid text, an escape the server refuses) the careful reading takes over.
CREATE OR REPLACE FUNCTION quorvela_log_campuri()
RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.fact_c_json IS NULL THEN
    NEW.data_doc_json := NULL; NEW.nr_doc_json := NULL; NEW.partener_json := NULL;
    RETURN NEW;
  END IF;
  BEGIN
    SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
      INTO NEW.data_doc_json, NEW.nr_doc_json, NEW.partener_json
      FROM quorvela_json_campuri(NEW.fact_c_json::json) c;
  EXCEPTION WHEN untranslatable_character OR invalid_text_representation THEN
    SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
      INTO NEW.data_doc_json, NEW.nr_doc_json, NEW.partener_json
      FROM quorvela_campuri(NEW.fact_c_json) c;
  END;
  RETURN NEW;
END
$$;

DROP TRIGGER log_quorvela_campuri_ins ON log_quorvela;
CREATE TRIGGER log_quorvela_campuri_ins BEFORE INSERT ON log_quorvela FOR EACH ROW
  EXECUTE FUNCTION quorvela_log_campuri();

-- Rows stored so far whose fields change under the readings above (dates that are no longer read, numbers with
-- blanks around them, fields a writer set apart through the old setting).
UPDATE log_quorvela l
   SET fact_c_json = l.fact_c_json
  FROM (SELECT k.ctid AS t, c.data_doc_json, c.nr_doc_json, c.partener_json
          FROM log_quorvela k CROSS JOIN LATERAL quorvela_campuri(k.fact_c_json) c) n
 WHERE l.ctid = n.t
   AND (l.data_doc_json, l.nr_doc_json, l.partener_json) IS DISTINCT FROM
       (n.data_doc_json, n.nr_doc_json, n.partener_json);

-- ---- storing an answer ----

-- An invoice's id token, the only member storing reads itself now that the trigger reads the fields.
CREATE FUNCTION quorvela_json_id(pinv json)
RETURNS json
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN json_typeof(pinv) = 'object' THEN pinv -> 'invoiceId' END
$$;

-- As before (see the earlier definitions for what it stores, refuses and reports), with two changes: the list
-- fields are left to the insert trigger, and the invoices are inserted in the order of their ids, whatever
-- the order of the answer. Two clerks storing overlapping answers then meet on their first common id, where
-- the second waits for the first to end, instead of each holding an id the other one needs.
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
      -- An escape the server cannot turn into text: the list is found as the earlier definition says.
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

  RETURN QUERY
  WITH e AS MATERIALIZED (
    SELECT x.pos, coalesce(o.inv, x.inv) AS inv, c.id_tok, quorvela_id_bun(c.id_tok) AS id
      FROM json_array_elements(v_invoices) WITH ORDINALITY AS x(inv, pos)
     CROSS JOIN LATERAL (SELECT CASE WHEN v_u_in_b AND strpos(x.inv::text, E'\\b') > 0
                                     THEN quorvela_json_b_in_u(x.inv::text)::json END AS inv OFFSET 0) AS o
     CROSS JOIN LATERAL (SELECT quorvela_json_id(
             CASE WHEN NOT v_curat THEN x.inv
                  WHEN o.inv IS NOT NULL THEN CASE WHEN quorvela_poate_refuza(o.inv::text)
                                                   THEN quorvela_json_curat(o.inv::text)::json ELSE o.inv END
                  WHEN v_u_in_b THEN x.inv
                  WHEN quorvela_poate_refuza(x.inv::text) THEN quorvela_json_curat(x.inv::text)::json
                  ELSE x.inv END) AS id_tok OFFSET 0) AS c
  ), stocate AS (
    INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json)
    SELECT e.id, papiendpoint, e.inv::text
      FROM e
     WHERE e.id IS NOT NULL
     ORDER BY e.id, e.pos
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
END
$$;

-- ---- the transfer ----

-- Numbers the database cannot hold are refused in the same words as the totals too large or too precise for
-- QEM, so that the clerk reads one kind of refusal for one kind of fault.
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
  IF v IS NULL AND ptotals ->> pcamp !~ '[eE]-' OR abs(v) >= 10000000000000 THEN
    RAISE EXCEPTION '% (totals.%) % este prea mare pentru QEM (cel mult 13 cifre inainte de virgula)',
      peticheta, pcamp, left(ptotals ->> pcamp, 40);
  END IF;
  IF v IS NULL OR v <> round(v, 2) THEN
    RAISE EXCEPTION '% (totals.%) % are mai mult de doua zecimale; in QEM totalurile au doua zecimale',
      peticheta, pcamp, left(ptotals ->> pcamp, 40);
  END IF;
  RETURN v;
END
$$;

-- The partner of a buyer: by VAT code when the invoice has one, otherwise by name; created when there is none.
-- ON CONFLICT lets two transfers that meet the same new buyer at once agree on one row.
CREATE FUNCTION quorvela_partener(pcf text, pdenumire text, padresa text)
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
  v bigint;
BEGIN
  IF pcf IS NOT NULL THEN
    SELECT id_partener INTO v FROM partener WHERE cod_fiscal = pcf;
    IF v IS NULL THEN
      INSERT INTO partener (denumire, cod_fiscal, adresa) VALUES (pdenumire, pcf, padresa)
        ON CONFLICT (cod_fiscal) WHERE cod_fiscal IS NOT NULL DO NOTHING
        RETURNING id_partener INTO v;
      IF v IS NULL THEN
        SELECT id_partener INTO v FROM partener WHERE cod_fiscal = pcf;
      END IF;
    END IF;
  ELSE
    SELECT id_partener INTO v FROM partener WHERE denumire = pdenumire
      ORDER BY cod_fiscal IS NULL DESC, id_partener LIMIT 1;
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

-- As before (see the earlier definition), with these changes:
--  * it runs only under READ COMMITTED, and refuses any other isolation with SQLSTATE QV001;
--  * an invoice that already has its document (same id and channel) is refused naming that document, even
--    when its date or number changed since it was moved;
--  * the partner is found by quorvela_partener;
--  * a line amount the database cannot hold is refused as too large or too precise for QEM.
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
  v_doc_nr     text;
  v_doc_data   date;
BEGIN
  -- Under REPEATABLE READ or SERIALIZABLE every statement here would see the database as it was when the
  -- caller's transaction began: the checks below would miss a document another clerk committed since, and the
  -- invoice would be moved twice. Such a caller is turned away before anything is read, with a code of its own,
  -- since nothing is wrong with the invoice.
  IF current_setting('transaction_isolation') <> 'read committed' THEN
    RAISE EXCEPTION USING ERRCODE = 'QV001',
      MESSAGE = format('Facturile se muta in QEM doar din tranzactii READ COMMITTED; aceasta sesiune lucreaza %s. '
                       'Mutati factura dintr-o sesiune obisnuita', upper(current_setting('transaction_isolation'))),
      HINT = 'SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED';
  END IF;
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

  -- An invoice moved once stays moved: its document is found by where it came from, not by the date and
  -- number the JSON says now (they may have been edited since). The lock above makes a second transfer of
  -- it wait for the first, and this statement then sees the first one's document.
  SELECT d.nr_doc, d.data_doc INTO v_doc_nr, v_doc_data
    FROM doc d
   WHERE d.tip_doc = 'FactCI' AND d.id_fact = pidfact AND d.api_end_point IS NOT DISTINCT FROM v_canal
   ORDER BY d.id_doc LIMIT 1;
  IF FOUND THEN
    RAISE EXCEPTION 'Factura cu idFact % exista deja in QEM ca documentul % din %', pidfact, v_doc_nr,
      to_char(v_doc_data, 'YYYY-MM-DD');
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
    RAISE EXCEPTION 'Linia % a facturii: % % %', v_linie_rea, v_camp_rau, left(v_tok, 40),
      CASE WHEN v_tok ~ '[eE]-' THEN 'are prea multe zecimale pentru QEM' ELSE 'este prea mare pentru QEM' END;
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

  -- The partner the invoice's buyer is (quorvela_partener). A transfer of another invoice that creates the same
  -- partner at this moment makes this one wait for it to end; a wait longer than the lock limit is refused as
  -- "try again", since nothing is wrong with the invoice.
  BEGIN
    v_id_partener := quorvela_partener(v_cf, v_partener, v_adresa);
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
  EXCEPTION WHEN unique_violation THEN
    -- Only the origin's index can refuse it, and only for a document committed since the check above.
    SELECT d.nr_doc, d.data_doc INTO v_doc_nr, v_doc_data
      FROM doc d
     WHERE d.tip_doc = 'FactCI' AND d.id_fact = pidfact AND d.api_end_point IS NOT DISTINCT FROM v_canal
     ORDER BY d.id_doc LIMIT 1;
    RAISE EXCEPTION 'Factura cu idFact % exista deja in QEM ca documentul % din %', pidfact,
      coalesce(v_doc_nr, '?'), coalesce(to_char(v_doc_data, 'YYYY-MM-DD'), '?');
  WHEN lock_not_available THEN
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
