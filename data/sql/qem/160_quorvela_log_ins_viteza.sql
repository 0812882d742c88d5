-- Storing an answer, faster, with the same outcome:
--  * an invoice already held is not inserted at all, so the trigger does not read it;
--  * the trigger reads an invoice of an answer without a subtransaction: o_quorvela_log_ins says through a
--    setting that its texts are valid JSON. The setting spares only the guard against an error, never the
--    reading: a writer that sets it and inserts text that is not JSON gets an error, not other fields.

CREATE OR REPLACE FUNCTION quorvela_log_campuri()
RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.fact_c_json IS NULL THEN
    NEW.data_doc_json := NULL; NEW.nr_doc_json := NULL; NEW.partener_json := NULL;
    RETURN NEW;
  END IF;
  IF current_setting('quorvela.json_valid', true) = 'da' AND NOT quorvela_poate_refuza(NEW.fact_c_json) THEN
    SELECT c.data_doc_json, c.nr_doc_json, c.partener_json
      INTO NEW.data_doc_json, NEW.nr_doc_json, NEW.partener_json
      FROM quorvela_json_campuri(NEW.fact_c_json::json) c;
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

  -- Every invoice text inserted below is valid JSON: the trigger may read it without guarding against an
  -- error (see quorvela_log_campuri).
  PERFORM set_config('quorvela.json_valid', 'da', true);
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
       -- An invoice already held costs no reading by the trigger; ON CONFLICT still decides for one stored
       -- by another session meanwhile.
       AND NOT EXISTS (SELECT 1 FROM log_quorvela h WHERE h.id_fact = e.id AND h.api_end_point = papiendpoint)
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
  PERFORM set_config('quorvela.json_valid', '', true);
END
$$;
