// Entry point of ovt, the table program: one connection for the whole run, the main window
// (which runs the connect loop when first shown) and the message loop.

#include "common/ksmsession.h"
#include "common/program.h"
#include "table/ovtabmainform.h"

#include <memory>

int main(int argc, char** argv)
{
    // The connection and its session outlive the window that uses them.
    std::unique_ptr<TKsmConnect> connect;
    std::unique_ptr<ovc::KsmSession> session;
    return ovc::runProgram(argc, argv, ovc::ovtProgram(), [&]() -> std::unique_ptr<QWidget> {
        connect = std::make_unique<TKsmConnect>();
        ovc::prepareConnect(*connect);
        session = std::make_unique<ovc::KsmSession>(*connect);
        return std::make_unique<table::TOVTabMainForm>(*session);
    });
}
