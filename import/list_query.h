// The import list's query: every fetched invoice with the date, number and buyer read from its JSON when it
// was stored, beside the QEM client invoice that has the same date and number (once per such document).
#pragma once

#include <QStringList>

namespace qv::import {

inline QStringList listColumnsSql() {
    return {
        "select l.id_fact,",
        "       l.api_end_point,",
        "       l.err_la_import,",
        "       l.data_preluare_json,",
        "       l.data_doc_json,",
        "       l.nr_doc_json,",
        "       l.partener_json,",
        "       d.data_doc as data_doc_qem,",
        "       d.tip_doc as tip_doc_qem,",
        "       d.nr_doc as nr_doc_qem,",
        "       d.partener as partener_qem",
    };
}

// The QEM client invoice beside a log row "l": the same date and number.
inline QStringList documentJoinSql() {
    return {
        "     left outer join doc d",
        "       on d.data_doc = l.data_doc_json",
        "      and d.nr_doc = l.nr_doc_json",
        "      and d.tip_doc = 'FactCI'",
    };
}

inline QStringList listQuerySql() {
    QStringList sql = listColumnsSql();
    sql << "from log_quorvela l";
    sql << documentJoinSql();
    sql << "--where l.data_preluare_json >= :pDataIncep"
        << "order by l.id_fact desc"
        << ";";
    return sql;
}

// The list's records of one invoice (":id_fact", ":api_end_point") read again after it moved, together with
// the records of every other invoice with the same date and number: the new document matches them too. Both
// halves are found through indexes, so the cost does not grow with the list. A row of older programs has no
// channel: its key's channel is null, and null matches null here.
inline QStringList listRecordSql() {
    QStringList sql = listColumnsSql();
    sql << "from log_quorvela l";
    sql << documentJoinSql();
    sql << "where l.id_fact = :id_fact"
        << "  and l.api_end_point is not distinct from :api_end_point"
        << "union all";
    sql << listColumnsSql();
    sql << "from log_quorvela k"
        << "     join log_quorvela l"
        << "       on l.data_doc_json = k.data_doc_json"
        << "      and l.nr_doc_json = k.nr_doc_json"
        << "      and (l.id_fact, l.api_end_point) is distinct from (k.id_fact, k.api_end_point)";
    sql << documentJoinSql();
    sql << "where k.id_fact = :id_fact"
        << "  and k.api_end_point is not distinct from :api_end_point";
    return sql;
}

}  // namespace qv::import
