// Entry point of ovmeta, the metadata program: one connection for the whole run, the main
// window (which runs the connect loop with the server installer when first shown) and the
// message loop.

#include "meta/ovmainform.h"

#include "common/ksmsession.h"
#include "common/program.h"

#include <memory>

int main(int argc, char** argv)
{
    // The connection and its session outlive the window that uses them.
    std::unique_ptr<TKsmConnect> connect;
    std::unique_ptr<ovc::KsmSession> session;
    return ovc::runProgram(argc, argv, ovc::ovmetaProgram(), [&]() -> std::unique_ptr<QWidget> {
        connect = std::make_unique<TKsmConnect>();
        ovc::prepareConnect(*connect);
        session = std::make_unique<ovc::KsmSession>(*connect);
        return std::make_unique<meta::TOVMainForm>(*session);
    });
}
