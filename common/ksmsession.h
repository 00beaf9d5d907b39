// The connection component as the shared units' Session, and the stored settings every main
// window gives its MConnect before the connect loop runs. Header only.
#pragma once

#include "common/session.h"
#include "connection/ksmconnect.h"

namespace ovc {

// Session over a TKsmConnect: ovc::KsmSession session(MConnect);
using KsmSession = ConnectSession<TKsmConnect>;

// NameSpace "%SYS", ServerPort 0, the longest time-out, RaiseBreakFlowError on, StoreSession
// off, authorization off.
inline void prepareConnect(TKsmConnect& connect)
{
    connect.SetNameSpace("%SYS");
    connect.SetServerPort(0);
    connect.SetTimeOut(100);
    connect.SetRaiseBreakFlowError(true);
    connect.SetStoreSession(false);
    connect.Authorization().SetActive(false);
}

}  // namespace ovc
