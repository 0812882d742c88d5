// A real X server: the desktop's close of the main window (WM_DELETE_WINDOW) while a transfer's statement
// runs is honoured right after the transfer, every time, and the transfer stands.
#include <QGuiApplication>
#include <QTimer>

#include <libpq-fe.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "app/u_fMenuQuorvela.h"
#include "import_window_fixture.h"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

TEST_F(WithInvoices, TheDesktopsCloseDuringAStatementComesRightAfterItEveryTime) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) GTEST_SKIP() << "needs the xcb platform (a real X server)";
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const std::string id = q("select max(id_fact) from log_quorvela");
    PGconn* other = PQconnectdb(db->conninfo("prefer").c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        q("delete from doc");
        fMenuQuorvela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMenuQuorvela));
        click(w->ButtonFactPreluate);
        focusId(id);
        PQclear(PQexec(other, "BEGIN"));
        PQclear(PQexec(other, ("SELECT 1 FROM log_quorvela WHERE id_fact = " + id + " FOR UPDATE").c_str()));
        bool shownAtClose = false;
        // The desktop asks the main window to close while the transfer waits for the other clerk's lock.
        QTimer::singleShot(300, w, [&] {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = xcb_window_t(fMenuQuorvela->winId());
            ev.type = protocols;
            ev.data.data32[0] = deleteWindow;
            ev.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
            xcb_flush(c);
        });
        QTimer::singleShot(900, w, [&] {
            shownAtClose = fMenuQuorvela->isVisible();
            PQclear(PQexec(other, "ROLLBACK"));
        });
        click(w->ButtonMutaFactCurenta);
        EXPECT_TRUE(shownAtClose);   // not in the middle of the statement
        EXPECT_EQ(logLines().last().toStdString(), "S-a importat factura cu idFact \"" + id + "\"");
        for (int i = 0; i < 100 && fMenuQuorvela->isVisible(); ++i) QTest::qWait(20);
        EXPECT_FALSE(fMenuQuorvela->isVisible());   // and right after it
        EXPECT_EQ(q("select count(*) from doc"), "1");
    }
    PQfinish(other);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

}  // namespace
