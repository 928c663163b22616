// The check every kept picture of the window passes: it has the window's
// size (in device-independent pixels) and is not one flat colour, which is
// what a window that never painted or a failed grab gives.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace marlix::app {

// What is wrong with `image` as a picture of a window of `windowSize`; none
// when it passes.
std::optional<QString> pictureProblem(const QImage& image, const QSize& windowSize);

}  // namespace marlix::app
