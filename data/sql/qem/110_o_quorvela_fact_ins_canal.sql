-- The transfer of one logged invoice into QEM, again:
--  * the channel may be named (a third, optional parameter), so that an id that both channels use can be moved
--    at all; without it the old rule stands and such an id is refused as ambiguous;
--  * the document takes the date, number and buyer stored beside the invoice (the very values the list joins
--    on), and a field that cannot be read is refused with its name and what it holds;
--  * stated totals may differ from the sum of their lines by the rounding of each line, and are kept as stated;
--    the lines keep their amounts as received, so the document adds up the way the invoice does;
--  * waiting for another clerk's transfer of the same invoice ends after a few seconds, with a message saying so.

-- Lines keep every decimal the invoice gives them: rounded to cents here, three lines of 0.005 would add up
-- to 0.03 under a stated total of 0.02.
ALTER TABLE doc_linie
  ALTER COLUMN valoare_fara_tva TYPE numeric,
  ALTER COLUMN valoare_tva TYPE numeric;

-- A readable text member, or the refusal naming it: null (missing) is allowed, anything that is not a
-- string, number or boolean, or a string the server cannot hold as text, is not.
CREATE FUNCTION quorvela_text_citit(ptok json, pfact text, pcale text[], peticheta text)
RETURNS text
LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF ptok IS NULL OR json_typeof(ptok) = 'null' THEN
    RETURN NULL;
  END IF;
  IF quorvela_json_text(ptok) IS NULL THEN
    RAISE EXCEPTION '% (%) nu se poate citi ca text: %', peticheta, pcale[array_length(pcale, 1)],
      left(coalesce(quorvela_json_brut(pfact, pcale), ptok::text), 80);
  END IF;
  RETURN quorvela_json_text(ptok);
END
$$;

-- An amount of the invoice's totals: a JSON number that fits QEM's two decimals.
CREATE FUNCTION quorvela_suma_total(ptotals json, pcamp text, peticheta text)
RETURNS numeric
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  v numeric;
BEGIN
  IF json_typeof(ptotals -> pcamp) IS DISTINCT FROM 'number' THEN
    RAISE EXCEPTION 'Factura nu are totalurile ca numere (totals: netAmount, vatAmount, grossAmount)';
  END IF;
  v := (ptotals ->> pcamp)::numeric;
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

DROP FUNCTION o_quorvela_fact_ins(text, bigint);

-- Turns a logged invoice into a QEM client invoice: the partner (when new), the 'FactCI' document and its
-- lines. Every refusal is raised before anything is written, with a message the user can act on; the program
-- stores it against the log row. Returns the new document's id. A refusal because another transfer holds the
-- invoice carries SQLSTATE 55P03 (lock_not_available): it says nothing about the invoice itself.
CREATE FUNCTION o_quorvela_fact_ins(pemitent text, pidfact bigint, papiendpoint text DEFAULT NULL)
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
    SELECT count(*), string_agg(l.api_end_point, ' si ' ORDER BY l.api_end_point), min(l.api_end_point),
           min(l.fact_c_json), min(l.data_doc_json), min(l.nr_doc_json), min(l.partener_json)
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
  -- queue here so that the check below and the insert cannot interleave.
  BEGIN
    PERFORM pg_advisory_xact_lock(hashtextextended('FactCI|' || v_data::text || '|' || v_nr, 0));
  EXCEPTION WHEN lock_not_available THEN
    RAISE EXCEPTION USING ERRCODE = 'lock_not_available',
      MESSAGE = format('O alta factura cu numarul %s din %s este mutata chiar acum; incercati din nou peste '
                       'cateva momente', v_nr, to_char(v_data, 'YYYY-MM-DD'));
  END;
  IF EXISTS (SELECT 1 FROM doc WHERE tip_doc = 'FactCI' AND data_doc = v_data AND nr_doc = v_nr) THEN
    RAISE EXCEPTION 'Factura % din % exista deja in QEM', v_nr, to_char(v_data, 'YYYY-MM-DD');
  END IF;

  -- The partner: by VAT code when the invoice has one, otherwise by name. ON CONFLICT covers a transfer of
  -- another invoice that creates the same partner at the same moment.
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

  -- The totals as the invoice states them; the lines as the invoice gives them.
  INSERT INTO doc (tip_doc, data_doc, nr_doc, partener, id_partener, emitent, moneda, data_scadenta,
                   valoare_fara_tva, valoare_tva, valoare_totala, id_fact, api_end_point)
  VALUES ('FactCI', v_data, v_nr, v_partener, v_id_partener, pemitent, upper(v_moneda), v_scadenta,
          v_net, v_tva, v_total, pidfact, v_canal)
  RETURNING id_doc INTO v_id_doc;

  INSERT INTO doc_linie (id_doc, nr_linie, cod_articol, denumire, um, cantitate, pret_unitar, cota_tva,
                         valoare_fara_tva, valoare_tva)
  SELECT v_id_doc, x.pos, quorvela_json_text(x.l -> 'itemCode'), quorvela_json_text(x.l -> 'itemName'),
         quorvela_json_text(x.l -> 'unit'),
         (x.l ->> 'quantity')::numeric, (x.l ->> 'unitPrice')::numeric, (x.l ->> 'vatRate')::numeric,
         (x.l ->> 'netAmount')::numeric, (x.l ->> 'vatAmount')::numeric
    FROM json_array_elements(v_lines) WITH ORDINALITY AS x(l, pos);

  RETURN v_id_doc;
END
$$;
