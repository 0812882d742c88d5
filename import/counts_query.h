// How many fetched invoices still wait to go into QEM, how many QEM refused, how many are in QEM: one
// statement over log_quorvela, each invoice (id and channel) counted once however many documents match it.
// "In QEM": a FactCI document has its date and number (the list's join); "Refuzate": none has, and the
// invoice carries a transfer error; "De mutat": none has, and no error.
#pragma once

#include <string>

namespace qv::import {

// One row: de_mutat, refuzate, in_qem. Each log row looks for one matching document (LIMIT 1, through
// doc_tip_data_nr), once, however many there are.
inline std::string countsSql() {
    return "select count(*) filter (where m.found is null and coalesce(l.err_la_import, '') = '') as de_mutat,\n"
           "       count(*) filter (where m.found is null and coalesce(l.err_la_import, '') <> '') as refuzate,\n"
           "       count(*) filter (where m.found) as in_qem\n"
           "from log_quorvela l\n"
           "     left join lateral (select true as found\n"
           "                        from doc d\n"
           "                        where d.tip_doc = 'FactCI'\n"
           "                          and d.data_doc = l.data_doc_json\n"
           "                          and d.nr_doc = l.nr_doc_json\n"
           "                        limit 1) m on true";
}

}  // namespace qv::import
