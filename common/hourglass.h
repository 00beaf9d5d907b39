// HourGlassCursor: shows the wait cursor for the life of the object and restores the previous
// cursor when it ends, also when an exception passes. Nests. GUI thread only.
#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace ovc {

class HourGlassCursor {
public:
    HourGlassCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~HourGlassCursor() { QGuiApplication::restoreOverrideCursor(); }
    HourGlassCursor(const HourGlassCursor&) = delete;
    HourGlassCursor& operator=(const HourGlassCursor&) = delete;
};

}  // namespace ovc
