// Fixture helpers of the metadata program's suites that talk to a real kestrumd: a connection
// to a database, a session that logs the requests it passes on, and dialog answers that fill
// the window's dialogs as a user would. Header only.
#pragma once

#include "meta/newdialogs.h"

#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/scriptedui.h"
#include "common/session.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace metatest {

// A session on "port" of 127.0.0.1 in database "db", as the connect loop leaves it.
struct Connection {
    TKsmConnect connect;
    ovc::KsmSession session{connect};
    Connection(int port, const std::string& db)
    {
        ovc::prepareConnect(connect);
        connect.SetServerAddress("127.0.0.1");
        connect.SetServerPort(port);
        connect.SetActive(true);
        connect.Execute("zn \"" + db + "\"");
    }
};

// Passes every request on to "inner" and logs it as "R:", "W:", "X:" or "K:" and its text.
class LoggingSession : public ovc::ForwardingSession {
public:
    using ForwardingSession::ForwardingSession;
    std::vector<std::string> log;
    int reads() const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.rfind("R:", 0) == 0;
        return n;
    }

    std::string Read(const std::string& e) override { return log.push_back("R:" + e), m_inner.Read(e); }
    void Write(const std::string& n, const std::string& v) override { log.push_back("W:" + n), m_inner.Write(n, v); }
    std::string Execute(const std::string& c) override { return log.push_back("X:" + c), m_inner.Execute(c); }
    void Kill(const std::string& n) override { log.push_back("K:" + n), m_inner.Kill(n); }
};

using Handler = ovc::ScriptedUi::DialogHandler;

inline Handler cancel()
{
    return [](QDialog&) { return int(QDialog::Rejected); };
}

// The New dialog: types "name".
inline Handler typeCubeName(QString name)
{
    return [=](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName(name);
        return int(QDialog::Accepted);
    };
}

// The add-dimension dialog: a new dimension "name" of type code "type".
inline Handler newDimension(QString name, int type = 0)
{
    return [=](QDialog& d) {
        auto& f = static_cast<meta::TNewDimForm&>(d);
        f.rbNewDim->setChecked(true);
        f.rbSelectionClick();
        f.edtDimName->setText(name);
        f.findChild<QRadioButton*>(QStringLiteral("rgDimType%1").arg(type))->setChecked(true);
        return int(QDialog::Accepted);
    };
}

// The add-dimension dialog: the store's dimension listed as "name".
inline Handler existingDimension(QString name)
{
    return [=](QDialog& d) {
        auto& f = static_cast<meta::TNewDimForm&>(d);
        f.rbExistDim->setChecked(true);
        f.rbSelectionClick();
        for (QTreeWidgetItem* item : f.lwDimensions->findItems(name, Qt::MatchExactly))
            f.lwDimensions->setCurrentItem(item);
        return int(QDialog::Accepted);
    };
}

// The add-measure dialog: types "name".
inline Handler newMeasure(QString name)
{
    return [=](QDialog& d) {
        static_cast<meta::TNewMeas&>(d).edtMeasName->setText(name);
        return int(QDialog::Accepted);
    };
}

}  // namespace metatest
