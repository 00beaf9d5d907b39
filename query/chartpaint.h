// Painting of a chart page with QPainter on any paint device: the chart widget, images for
// BMP and JPG, and the metafile recorder for WMF and EMF all go through PaintChart, so every
// picture is what the screen shows. QWidget-free.
#pragma once

#include "query/chartdata.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace query {

// The 3D view. BuildChart sets the orthogonal form (front faces square to the viewer, depth
// drawn at 45 degrees, Zoom applied); moving elevation, rotation or perspective switches to
// the full projection: rotation about the vertical axis (360 = straight on), elevation tilt
// (315 = from 45 degrees above), perspective from 0 (parallel) to 200, Zoom in percent.
struct Chart3DView {
    int Elevation = 315;
    int Perspective = 0;
    int Rotation = 360;
    int Zoom = 101;
    bool Orthogonal = true;
    bool operator==(const Chart3DView&) const = default;
};

// How a frame looks beyond its data.
struct ChartLook {
    QString title;                  // empty: no title
    QColor titleColor = Qt::black;  // the button-text colour on screen
    QColor backColor = Qt::white;   // panel behind everything
    QColor textColor = Qt::black;   // axis and legend texts
    QFont font;
    int seriesStyle = kBarSeries;
    bool view3D = false;
    bool showMarks = false;
    bool valuesInLegend = false;
    Chart3DView view;
    // Shown part of the 2D plot, as fractions of the full ranges: x along the categories from
    // the left, y along the values from the bottom. (0, 0, 1, 1) shows everything.
    QRectF zoom{0, 0, 1, 1};
};

// Where the parts of a frame landed.
struct ChartGeometry {
    QRectF plot;     // the 2D plot (back wall); empty for pies and 3D
    QRectF legend;   // empty without a legend
    int marksShown = 0;  // with marks on: values marked
    int marksHidden = 0; // values left unmarked, their marks having no room or overlapping others
};

// Paints page "values" of "data" into "area" of "painter". Paints only inside "area"; any
// size, zoom or view is safe (nothing is divided by zero, tiny areas paint what fits).
ChartGeometry PaintChart(QPainter& painter, const QRectF& area, const ChartData& data, const PageValues& values,
                         const ChartLook& look);

// Slices thinner than this many pixels of the rim are painted merged with their neighbours.
inline constexpr double kPieMergePixels = 1.0;

} // namespace query
