// Our small data-access layer over libpq, in rooms named for what they hold: results and errors
// (result.h), bound parameters (params.h), the connection (connection.h), datasets (query.h), stored
// functions (storedproc.h) and the thread that runs an action's statements off the window's thread
// (worker.h). It knows nothing of invoices.
//
// Every object is a QObject whose objectName is the component's name ("conQem", "dsLogQuorvela"), so that
// messages can be prefixed with it and tests can find it with findChild.
#pragma once

#include "platform/pg/connection.h"
#include "platform/pg/params.h"
#include "platform/pg/query.h"
#include "platform/pg/result.h"
#include "platform/pg/storedproc.h"
#include "platform/pg/worker.h"
