-- One logged invoice of :n lines (the view's case), and the same lines in a plain table (the grid's).
-- Amounts as the back office writes them: the net amount is quantity × price, the VAT rounded per line.
INSERT INTO log_quorvela (id_fact, api_end_point, fact_c_json)
WITH l AS (
  SELECT i, 1 + i % 3 AS qty, round(95 + (i * 37) % 400 + (i % 7) * 0.25, 2) AS price,
         CASE WHEN i % 4 = 0 THEN 19 ELSE 9 END AS rate
    FROM generate_series(1, :n) AS i
), a AS (
  SELECT l.*, qty * price AS net, round(qty * price * rate / 100, 2) AS vat FROM l
)
SELECT 1, 'B2B', json_build_object(
  'invoiceId', 1,
  'header', json_build_object(
    'generalInformation', json_build_object('invoiceNumber', 'QVB-000001', 'invoiceDate', '2025-07-01',
                                            'dueDate', '2025-07-31', 'currency', 'RON'),
    'sellerInformation', json_build_object('sellerName', 'Quorvela Travel SRL', 'sellerVatCode', 'RO145849657'),
    'buyerInformation', json_build_object('buyerName', 'Bega Consulting SRL', 'buyerVatCode', 'RO235887330',
                                          'buyerAddress', 'Splaiul Tudor Vladimirescu 11, Timișoara')),
  'lines', (SELECT json_agg(json_build_object('lineNo', i, 'itemCode', 'CAZ-' || i,
                                              'itemName', 'Cazare cameră dublă, noaptea ' || i, 'unit', 'noapte',
                                              'quantity', qty, 'unitPrice', price, 'vatRate', rate,
                                              'netAmount', net, 'vatAmount', vat) ORDER BY i) FROM a),
  'totals', (SELECT json_build_object('netAmount', sum(net), 'vatAmount', sum(vat), 'grossAmount', sum(net + vat))
               FROM a))::text;

CREATE TABLE bench_linii AS
SELECT (x.l ->> 'lineNo')::integer AS line_no, x.l ->> 'itemCode' AS item_code, x.l ->> 'itemName' AS item_name,
       x.l ->> 'unit' AS unit, (x.l ->> 'quantity')::numeric AS quantity, (x.l ->> 'unitPrice')::numeric AS unit_price,
       (x.l ->> 'vatRate')::numeric AS vat_rate, (x.l ->> 'netAmount')::numeric AS net_amount,
       (x.l ->> 'vatAmount')::numeric AS vat_amount
  FROM log_quorvela q, json_array_elements(q.fact_c_json::json -> 'lines') AS x(l);
