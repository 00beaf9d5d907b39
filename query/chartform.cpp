// The chart window: controls and hints, the first-show sequence, the options and 3D dialogs,
// paging, and the pictures saved or copied.

#include "query/chartform.h"

#include "common/exports.h"
#include "common/hints.h"
#include "common/hourglass.h"
#include "common/resultactions.h"
#include "common/settings.h"
#include "common/uiservices.h"
#include "query/chartdialogs.h"
#include "query/chartview.h"
#include "query/metafile.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace query {

TChartForm* ChartForm = nullptr;

namespace {

const QString kPlacementGroup = QStringLiteral("ChartForm");
constexpr int kFirstShowMillis = 50;
} // namespace

TChartForm::TChartForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ChartForm"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(760, 540);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    ovc::setHint(panel, QStringLiteral("Export Chart| Export current chart to a file or copy to clipboard."));

    QToolButton* sbExport = ovc::makeTextButton(panel, "sbExport", QStringLiteral("Export Chart"),
                                       QStringLiteral("Export Report| Export current report's data to a file with specified data format."));
    auto* pmExport = new QMenu(sbExport);
    pmExport->setObjectName(QStringLiteral("pmExport"));
    QAction* miExportBMP = ovc::addMenuItem(pmExport, "miExportBMP", QStringLiteral("Export as BMP..."), QStringLiteral("| Save current chart as BMP file."));
    QAction* miExportJPG = ovc::addMenuItem(pmExport, "miExportJPG", QStringLiteral("Export as JPG..."), QStringLiteral("| Save current chart as JPG file."));
    QAction* miExportWMF = ovc::addMenuItem(pmExport, "miExportWMF", QStringLiteral("Export as WMF..."), QStringLiteral("| Save current chart as WMF file."));
    QAction* miExportEMF = ovc::addMenuItem(pmExport, "miExportEMF", QStringLiteral("Export as EMF..."), QStringLiteral("| Save current chart as EMF file."));
    pmExport->addSeparator();
    QAction* miCopyBMP = ovc::addMenuItem(pmExport, "miCopyBMP", QStringLiteral("Copy as BMP"),
                                    QStringLiteral("| Copy current chart to clipboard in BMP format."));
    QAction* miCopyWMF = ovc::addMenuItem(pmExport, "miCopyWMF", QStringLiteral("Copy as WMF"),
                                    QStringLiteral("| Copy current chart to clipboard in WMF format."));
    QAction* miCopyEMF = ovc::addMenuItem(pmExport, "miCopyEMF", QStringLiteral("Copy as EMF"),
                                    QStringLiteral("| Copy current chart to clipboard in EMF format."));
    sbExport->setMenu(pmExport);
    sbExport->setPopupMode(QToolButton::InstantPopup);

    QToolButton* sbOptions = ovc::makeTextButton(panel, "sbOptions", QStringLiteral("Chart Options"),
                                        QStringLiteral("Chart Options| Change current chart options or select other series."));
    auto* pmChartOptions = new QMenu(sbOptions);
    pmChartOptions->setObjectName(QStringLiteral("pmChartOptions"));
    QAction* miSetupChart = ovc::addMenuItem(pmChartOptions, "miSetupChart", QStringLiteral("Setup Chart..."), QStringLiteral("| Change chart options."));
    m_3dOptions = ovc::addMenuItem(pmChartOptions, "mi3DOptions", QStringLiteral("3D Options..."), QStringLiteral("| Change chart 3D options."));
    m_3dOptions->setEnabled(false);
    m_nextPage = ovc::addMenuItem(pmChartOptions, "miNextPage", QStringLiteral("Next Page"), QString());
    m_priorPage = ovc::addMenuItem(pmChartOptions, "miPriorPage", QStringLiteral("Prior Page"), QString());
    m_nextPage->setVisible(false);
    m_priorPage->setVisible(false);
    sbOptions->setMenu(pmChartOptions);
    sbOptions->setPopupMode(QToolButton::InstantPopup);

    QToolButton* sbClose = ovc::makeTextButton(panel, "sbClose", QStringLiteral("Close Chart"),
                                      QStringLiteral("Close Report| Close report's window and return back to crosstable view."));

    m_view = new ChartView(this);
    ovc::setHint(m_view, QStringLiteral("Current report representation as a chart."));
    m_view->SetData(&m_data);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_marksLabel = new QLabel(m_statusBar);
    m_marksLabel->setObjectName(QStringLiteral("lblMarks"));
    m_statusBar->addPermanentWidget(m_marksLabel);
    m_marksLabel->hide();
    m_pageLabel = new QLabel(m_statusBar);
    m_pageLabel->setObjectName(QStringLiteral("lblPage"));
    m_statusBar->addPermanentWidget(m_pageLabel);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(kFirstShowMillis);

    auto* bar = new QHBoxLayout(panel);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->addWidget(sbExport);
    bar->addWidget(sbOptions);
    bar->addStretch(1);
    bar->addWidget(sbClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(panel);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_statusBar);

    connect(m_timer, &QTimer::timeout, this, ovc::guarded([this] { Timer1Timer(); }));
    connect(miExportBMP, &QAction::triggered, this, ovc::guarded([this] { miExportBMPClick(); }));
    connect(miExportJPG, &QAction::triggered, this, ovc::guarded([this] { miExportJPGClick(); }));
    connect(miExportWMF, &QAction::triggered, this, ovc::guarded([this] { miExportWMFClick(); }));
    connect(miExportEMF, &QAction::triggered, this, ovc::guarded([this] { miExportEMFClick(); }));
    connect(miCopyBMP, &QAction::triggered, this, ovc::guarded([this] { miCopyBMPClick(); }));
    connect(miCopyWMF, &QAction::triggered, this, ovc::guarded([this] { miCopyWMFClick(); }));
    connect(miCopyEMF, &QAction::triggered, this, ovc::guarded([this] { miCopyEMFClick(); }));
    connect(miSetupChart, &QAction::triggered, this, ovc::guarded([this] { miSetupChartClick(); }));
    connect(m_3dOptions, &QAction::triggered, this, ovc::guarded([this] { mi3DOptionsClick(); }));
    connect(m_nextPage, &QAction::triggered, this, [this] { miNextPageClick(); });
    connect(m_priorPage, &QAction::triggered, this, [this] { miPriorPageClick(); });
    connect(sbClose, &QToolButton::clicked, this, [this] { reject(); });
    ovc::routeStatusTips(this, m_statusBar);
    m_view->onDoubleClick = [this] { ChartViewDblClick(); };
    m_view->onPageChanged = [this] { updatePaging(); };
    m_view->onMarksChanged = [this] { updateMarks(); };

    ovc::restoreWindowPlacement(*this, kPlacementGroup);
}

TChartForm::~TChartForm()
{
    FormClose();
    if (ChartForm == this)
        ChartForm = nullptr;
}

void TChartForm::SetChartTitle(const QString& title)
{
    m_view->Look().title = title;
    m_view->Look().titleColor = palette().color(QPalette::ButtonText);
    m_view->LookChanged();
}

// {====== First show and options

void TChartForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TChartForm::FormShow()
{
    m_timer->start();
}

void TChartForm::Timer1Timer()
{
    m_timer->stop();
    ResetChartSettings();
    if (!m_options) {
        m_options = new TChartOptionsForm(this);
        ChartOptionsForm = m_options;
    }
    LoadChartOptions();
    if (ovc::ui().execDialog(*m_options) == QDialog::Accepted) {
        BuildChart();
        return;
    }
    FormClose();
    reject();
}

void TChartForm::FormClose()
{
    if (m_options) {
        if (ChartOptionsForm == m_options)
            ChartOptionsForm = nullptr;
        delete m_options;
        m_options = nullptr;
    }
}

void TChartForm::done(int result)
{
    ovc::saveWindowPlacement(*this, kPlacementGroup);
    FormClose();
    QDialog::done(result);
}

void TChartForm::miSetupChartClick()
{
    if (!m_options) {
        m_options = new TChartOptionsForm(this);
        ChartOptionsForm = m_options;
    }
    LoadChartOptions();
    if (ovc::ui().execDialog(*m_options) == QDialog::Accepted)
        BuildChart();
}

void TChartForm::LoadChartOptions()
{
    if (!m_options)
        return;
    QStringList measures;
    if (ChartCube) {
        const Cube& cube = ChartCube->CubeData;
        for (size_t i = 0; i < cube.MeasureCount && i < cube.MeasureNames.size(); ++i)
            measures << QString::fromStdString(cube.MeasureNames[i]);
    }
    m_options->onShowSeries = [this] { ovc::runGuarded([this] { SelectPieRow(); }); };
    m_options->SetOptions(CurrentChartSettings, measures);
}

void TChartForm::BuildChart()
{
    if (m_options) {
        const int pieRow = CurrentChartSettings.PieRow;
        CurrentChartSettings = m_options->Options();
        CurrentChartSettings.PieRow = pieRow;
    }
    const ChartSettings& s = CurrentChartSettings;
    ChartLook& look = m_view->Look();
    look.seriesStyle = s.SeriesStyle;
    look.view3D = s.View3D;
    look.showMarks = s.ShowMarks;
    look.valuesInLegend = s.ValuesInLegend;
    look.view.Orthogonal = true;
    m_3dOptions->setEnabled(s.View3D);

    bool limited = false;
    if (!ChartCube || ChartCube->CubeData.IsEmpty()) {
        m_data.Clear();
        if (m_options)
            m_options->SetShowSeriesEnabled(false);
    } else {
        ovc::HourGlassCursor hourGlass;
        limited = m_data.Build(*ChartCube, s);
    }
    m_view->Rebuild();
    if (limited)
        ovc::infoBox(this, windowTitle(), SeriesLimitMessage());
}

void TChartForm::SelectPieRow()
{
    TSelectSeriesForm dialog(this);
    SelectSeriesForm = &dialog;
    struct Clear {
        ~Clear() { SelectSeriesForm = nullptr; }
    } clear;
    QStringList items;
    if (ChartCube && ChartCube->CubeData.LeftSide > 0) {
        const Cube& cube = ChartCube->CubeData;
        for (int iRow : DrawnKeys(cube.RowKeys))
            items << RowLabel(cube, iRow);
    } else {
        items << QStringLiteral("Default Series");
    }
    dialog.SetSeries(items, CurrentChartSettings.PieRow);
    if (ovc::ui().execDialog(dialog) == QDialog::Accepted)
        CurrentChartSettings.PieRow = dialog.CheckedIndex();
}

void TChartForm::mi3DOptionsClick()
{
    TChart3DOptionsForm dialog(this);
    Chart3DOptionsForm = &dialog;
    struct Clear {
        ~Clear() { Chart3DOptionsForm = nullptr; }
    } clear;
    dialog.SetView(m_view->Look().view);
    dialog.onChange = [this](QSlider* changed) { Apply3DOption(changed); };
    ovc::ui().execDialog(dialog);
}

void TChartForm::Apply3DOption(QSlider* changed)
{
    if (!Chart3DOptionsForm || !changed)
        return;
    Chart3DView& view = m_view->Look().view;
    const int v = changed->value();
    if (changed == Chart3DOptionsForm->Zoom()) {
        view.Zoom = v;
    } else {
        if (changed == Chart3DOptionsForm->Elevation())
            view.Elevation = v;
        else if (changed == Chart3DOptionsForm->Perspective())
            view.Perspective = v;
        else if (changed == Chart3DOptionsForm->Rotation())
            view.Rotation = v;
        else
            return;
        view.Orthogonal = false;
    }
    m_view->LookChanged();
}

// }======

// {====== Pages

void TChartForm::updatePaging()
{
    const int n = m_view->PageCount();
    m_nextPage->setVisible(n > 1);
    m_priorPage->setVisible(n > 1);
    m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(m_view->Page() + 1).arg(n));
}

void TChartForm::updateMarks()
{
    const ChartGeometry& g = m_view->Geometry();
    if (g.marksHidden <= 0) {
        m_marksLabel->clear();
        m_marksLabel->hide();
        return;
    }
    // Short: the status bar's hints share the line. Only the flat plot zooms.
    const QLocale locale;
    const QString counts = QStringLiteral("%1 of %2 marks hidden")
                               .arg(locale.toString(g.marksHidden), locale.toString(g.marksShown + g.marksHidden));
    if (g.plot.isEmpty()) {
        m_marksLabel->setText(counts + QStringLiteral(" where they would overlap"));
        m_marksLabel->setToolTip(QStringLiteral("Marks that would overlap others are left out."));
    } else {
        m_marksLabel->setText(counts + QStringLiteral(": zoom in to see them"));
        m_marksLabel->setToolTip(QStringLiteral("Marks that would overlap others are left out. Drag a rectangle down "
                                                "and right over the plot to zoom in; drag up and left to see all again."));
    }
    m_marksLabel->show();
}

void TChartForm::miNextPageClick()
{
    m_view->NextPage();
}

void TChartForm::miPriorPageClick()
{
    m_view->PriorPage();
}

// }======

// {====== Pictures

QImage TChartForm::PictureImage(bool whiteBack) const
{
    return m_view->Picture(m_view->size(), whiteBack);
}

std::string TChartForm::PictureMetafile(bool emf) const
{
    const QSize size = m_view->size().expandedTo(QSize(1, 1));
    return RenderMetafile(size, emf ? MetafileFormat::Emf : MetafileFormat::Wmf, [&](QPainter& p) {
        m_view->Render(p, QRectF(QPointF(0, 0), QSizeF(size)), false);
    });
}

void TChartForm::writeOrReport(const QString& path, const std::string& bytes)
{
    if (auto error = ovc::SaveBytes(path, bytes))
        ovc::errorBox(this, windowTitle(), *error);
}

void TChartForm::saveImage(const QString& title, const QString& filter, const QString& suffix, const char* format, bool white)
{
    const QString path = ovc::chooseFile(this, title, filter, suffix);
    if (path.isEmpty())
        return;
    QByteArray encoded;
    {
        ovc::HourGlassCursor hourGlass;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(PictureImage(white))) {
            ovc::errorBox(this, windowTitle(), ovc::FileErrorText(path, writer.errorString()));
            return;
        }
    }
    writeOrReport(path, encoded.toStdString());
}

void TChartForm::saveMetafile(const QString& title, const QString& filter, const QString& suffix, bool emf)
{
    const QString path = ovc::chooseFile(this, title, filter, suffix);
    if (path.isEmpty())
        return;
    std::string bytes;
    {
        ovc::HourGlassCursor hourGlass;
        bytes = PictureMetafile(emf);
    }
    writeOrReport(path, bytes);
}

void TChartForm::miExportBMPClick()
{
    saveImage(QStringLiteral("Export Chart as BMP File"), QStringLiteral("BMP Files (*.bmp);;All Files (*)"),
              QStringLiteral("bmp"), "BMP", false);
}

void TChartForm::miExportJPGClick()
{
    saveImage(QStringLiteral("Export Chart as JPG File"), QStringLiteral("JPG Files (*.jpg *.jpeg);;All Files (*)"),
              QStringLiteral("jpg"), "JPG", true);
}

void TChartForm::miExportWMFClick()
{
    saveMetafile(QStringLiteral("Export Chart as WMF File"), QStringLiteral("WMF Files (*.wmf);;All Files (*)"),
                 QStringLiteral("wmf"), false);
}

void TChartForm::miExportEMFClick()
{
    saveMetafile(QStringLiteral("Export Chart as EMF File"), QStringLiteral("EMF Files (*.emf);;All Files (*)"),
                 QStringLiteral("emf"), true);
}

void TChartForm::copyPicture(const char* metafileType, const char* aliasType, bool emf)
{
    auto* mime = new QMimeData;
    mime->setImageData(PictureImage(false));
    if (metafileType) {
        const std::string bytes = PictureMetafile(emf);
        const QByteArray data(bytes.data(), qsizetype(bytes.size()));
        mime->setData(QString::fromLatin1(metafileType), data);
        mime->setData(QString::fromLatin1(aliasType), data);
    }
    QApplication::clipboard()->setMimeData(mime);
}

void TChartForm::miCopyBMPClick()
{
    copyPicture(nullptr, nullptr, false);
}

void TChartForm::miCopyWMFClick()
{
    copyPicture("image/wmf", "image/x-wmf", false);
}

void TChartForm::miCopyEMFClick()
{
    copyPicture("image/emf", "image/x-emf", true);
}

// }======

} // namespace query
