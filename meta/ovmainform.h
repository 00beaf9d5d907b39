// The main window of ovmeta, the metadata program: the open cube's name, its dimensions and its
// measures, each change written to the store at once; New, Open and the two deletions of a
// cube, the definition file's export and import, the fact-loading code, Reconnect and About.
// The requests are in MetaStore and the shared cube reads; this class builds the controls,
// asks the user and shows the lists. GUI thread only.
//
//   state         entered by                                 left by
//   no cube open  construction, Reconnect, delete definition  New, Open, Import
//   cube open     New, Open, Import                           Reconnect, delete definition;
//                                                             another New, Open or Import
//                                                             replaces the cube
// Invariant: CubeId names the cube whose rows the lists show; "" while no cube is open, and
// then every control of EnableCubeControls is disabled.
#pragma once

#include "meta/metastore.h"

#include "common/cubestore.h"

#include <QMainWindow>

#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QToolButton;

namespace ovc {
class DragListView;
class Session;
}

namespace meta {

class TOVMainForm : public QMainWindow {
public:
    explicit TOVMainForm(ovc::Session& session, QWidget* parent = nullptr);
    ~TOVMainForm() override;

    // {====== The open cube ("" while none)
    std::string CubeId;
    std::string CubeName;
    const std::vector<TDimension>& Dimensions() const { return m_dims; }
    const std::vector<std::string>& Measures() const { return m_measures; }
    // }======

    // Enables or disables every control that needs an open cube.
    void EnableCubeControls(bool value);
    // Reads cube "id" (name, dimensions, measures) and shows it; on failure the window stays
    // as it was and the error goes on to the caller.
    void OpenCube(const std::string& id);
    // Forgets the open cube without a request: members "", lists emptied, controls disabled.
    void ResetEditor();

    // {====== Handlers (menu items and buttons call these)
    void miNewClick();
    void miOpenClick();
    void miReconnectClick();
    void miExitClick();
    void miCodeClick();
    void miDeleteMetadataClick();
    void miDeleteDataClick();
    void miExportClick();
    void miImportClick();
    void miAboutClick();
    void sbNewDimClick();
    void sbDelDimClick();
    void sbDimUpClick();
    void sbDimDownClick();
    void sbNewMeasClick();
    void sbDelMeasClick();
    void sbMeasUpClick();
    void sbMeasDownClick();
    // }======

    // The routine file the installer installs from (beside the program unless a test sets it).
    QString RoutineFile;
    // Whether the first show runs the connect loop (tests that bring their own session turn
    // it off).
    bool ConnectOnFirstShow = true;
    // The installer with this window's questions, as the connect loop runs it.
    bool UpdateServerStorage();

private:
    void buildControls();
    void buildMenus();
    void refreshDimensions(int select = -1);
    void refreshMeasures(int select = -1);
    // A list changed: shows it with row "select" selected (-1: none) and writes it to the store.
    void dimensionsChanged(int select = -1);
    void measuresChanged(int select = -1);
    // Shows cube "id" called "name" with "dims" and "measures" and enables the controls.
    void showCube(const std::string& id, const std::string& name, std::vector<TDimension> dims,
                  std::vector<std::string> measures);
    // Shows the open cube as the store holds it (after a refused save).
    void showStoredCube();
    QString caption() const { return windowTitle(); }

    ovc::Session& m_session;
    MetaStore m_store;
    ovc::CubeStore m_cubes;
    std::vector<TDimension> m_dims;
    std::vector<std::string> m_measures;

    QLineEdit* edtCubeName = nullptr;
    ovc::DragListView* lwDimensions = nullptr;
    ovc::DragListView* lwMeasures = nullptr;
    std::vector<QWidget*> m_cubeWidgets;  // the controls that need an open cube
    std::vector<QAction*> m_cubeActions;
    bool m_centred = false;

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace meta
