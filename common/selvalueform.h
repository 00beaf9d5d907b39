// "Select Value from Database" (TSelValueForm): the values one dimension attribute really has
// in a cube, read from the store's attribute index ^R9("I",cube,dim,attr,value) in pages of
// 1,501 by a server-side loop that writes each value to the client; a last row fetches the next
// page. GUI thread only; requests are synchronous.
#pragma once

#include "common/session.h"

#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace ovc {

constexpr int kValuePageSize = 1501;
// Marker (item data) of the continuation row; value rows carry 0.
constexpr int kNextPageMarker = -2;
extern const char* const kValuePageCommand;
extern const char* const kNextValueExpression;
extern const char* const kNextPageRowText;  // "... Double click to fetch next values ..."

class TSelValueForm : public QDialog {
public:
    explicit TSelValueForm(QWidget* parent = nullptr);

    void SetConnect(Session* connect) { m_connect = connect; }
    void setDimensionName(const QString& name);
    void setDimType(int type) { m_dimType = type; }
    void setIds(const std::string& cubeId, const std::string& dimId, const std::string& attrId);
    // The value after which the next page starts; after OK the chosen value text.
    void setValue(const std::string& value) { m_value = value; }
    const std::string& GetValue() const { return m_value; }
    // The raw value texts of the page shown, in server order.
    const std::vector<std::string>& values() const { return m_values; }
    bool hasNextPage() const { return m_hasNext; }

    // Reads one page of values after Value into the list. Server errors propagate; the
    // group-read handler is detached on every path.
    void FetchValues();
    // OK and double click: the continuation row fetches the next page, a value row closes the
    // dialog with that value; with no row selected the dialog stays open and says why.
    void chooseSelected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Session* m_connect = nullptr;
    int m_dimType = 0;
    std::string m_cubeId, m_dimId, m_attrId;
    std::string m_value;
    std::vector<std::string> m_values;
    bool m_hasNext = false;
    QLineEdit* m_dimension;
    QListWidget* m_list;
};

}  // namespace ovc
