// A recording paint device for Windows metafiles: QPainter draws on it as on any device and
// the drawing comes out as the records of a WMF (placeable header, 16-bit coordinates,
// windows-1252 text) or an EMF (header with bounds and frame, 32-bit coordinates, UTF-16
// text). Pens, brushes and fonts become objects that are created, selected and deleted;
// paths become polygons and polylines; colours lose their alpha. QWidget-free; GUI thread.
#pragma once

#include <QPaintDevice>
#include <QSize>

#include <functional>
#include <memory>
#include <string>

class QPainter;

namespace query {

enum class MetafileFormat { Wmf, Emf };

namespace detail {
class MetafileEngine;
}

class MetafileDevice : public QPaintDevice {
public:
    // A picture of "size" pixels at 96 dots per inch.
    MetafileDevice(QSize size, MetafileFormat format);
    ~MetafileDevice() override;

    QPaintEngine* paintEngine() const override;
    // The file: complete once the painter on this device has ended.
    std::string bytes() const;
    QSize size() const { return m_size; }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize m_size;
    MetafileFormat m_format;
    std::unique_ptr<detail::MetafileEngine> m_engine;
};

// Paints "paint" on a metafile of "size" and returns the file's bytes.
std::string RenderMetafile(QSize size, MetafileFormat format, const std::function<void(QPainter&)>& paint);

// "text" in windows-1252; characters it lacks become '?'.
std::string ToWindows1252(const QString& text);

} // namespace query
