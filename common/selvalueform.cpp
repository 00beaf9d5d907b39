// The attribute value picker (see selvalueform.h).
#include "common/selvalueform.h"

#include "common/dialogparts.h"
#include "common/hourglass.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovc {

// Walks the attribute's index after "init", writes each value to the client and stops after
// the 1,501st; "val" then holds the last value written, or "" when the index ran out.
const char* const kValuePageCommand =
    "s val=init,count=0 f  s val=$o(^R9(\"I\",idtable,iddim,idattr,val)) q:val=\"\"  "
    "d wo^%srv(val) s count=count+1 q:count>1500";
const char* const kNextValueExpression = "$o(^R9(\"I\",idtable,iddim,idattr,val))";
const char* const kNextPageRowText = "... Double click to fetch next values ...";

TSelValueForm::TSelValueForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SelValueForm"));
    setWindowTitle(QStringLiteral("Select Value from Database"));
    m_dimension = new QLineEdit(this);
    m_dimension->setObjectName(QStringLiteral("edtDimensionName"));
    m_dimension->setReadOnly(true);
    setFaceColour(m_dimension);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lbValues"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("OK"), QStringLiteral("&Cancel"), false);
    connect(buttons.ok, &QPushButton::clicked, this, guarded([this] { chooseSelected(); }));
    connect(m_list, &QListWidget::itemDoubleClicked, this, guarded([this] { chooseSelected(); }));

    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(QStringLiteral("Dimension Name:"), this));
    column->addWidget(m_dimension);
    column->addWidget(new QLabel(QStringLiteral("Available Values:"), this));
    column->addWidget(m_list, 1);
    column->addLayout(buttons.row);
    setPictureLayout(this, column);
    resize(380, 420);
    setDialogFrame(this, DialogFrame::Sizeable);
}

void TSelValueForm::setDimensionName(const QString& name) { m_dimension->setText(name); }

void TSelValueForm::setIds(const std::string& cubeId, const std::string& dimId, const std::string& attrId)
{
    m_cubeId = cubeId;
    m_dimId = dimId;
    m_attrId = attrId;
}

void TSelValueForm::FetchValues()
{
    HourGlassCursor hourGlass;
    m_values.clear();
    m_list->clear();
    m_hasNext = false;
    if (!m_connect)
        throw std::runtime_error("No connection.");
    Session& c = *m_connect;
    c.Write("init", m_value);
    c.Write("idtable", m_cubeId);
    c.Write("iddim", m_dimId);
    c.Write("idattr", m_attrId);
    {
        GroupReadScope scope(c, [this](const std::string& value, bool&) {
            // "" is never a subscript: it is the empty final text of a page without values.
            if (!value.empty())
                m_values.push_back(value);
        });
        c.Execute(kValuePageCommand);
    }
    if (!c.Read("val").empty())
        m_hasNext = !c.Read(kNextValueExpression).empty();

    m_list->setUpdatesEnabled(false);
    for (const std::string& v : m_values) {
        auto* item = new QListWidgetItem(FormatDimensionValue(m_dimType, v), m_list);
        item->setData(Qt::UserRole, 0);
    }
    if (m_hasNext) {
        auto* item = new QListWidgetItem(QString::fromLatin1(kNextPageRowText), m_list);
        item->setData(Qt::UserRole, kNextPageMarker);
    }
    m_list->setUpdatesEnabled(true);
    // The first row is current and selected, so that OK and Enter pick it.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

void TSelValueForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Start in the list, not in the read-only dimension name.
    m_list->setFocus();
}

void TSelValueForm::chooseSelected()
{
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        infoBox(this, windowTitle(),
                m_list->count() > 0 ? QStringLiteral("Select a value in the list.")
                                    : QStringLiteral("This dimension has no values in the cube."));
        return;
    }
    QListWidgetItem* item = selected.first();
    if (item->data(Qt::UserRole).toInt() == kNextPageMarker) {
        if (m_values.empty())
            return;
        m_value = m_values.back();
        FetchValues();
        return;
    }
    const int row = m_list->row(item);
    if (row < 0 || size_t(row) >= m_values.size())
        return;
    m_value = m_values[size_t(row)];
    accept();
}

}  // namespace ovc
