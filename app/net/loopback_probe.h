// The bare TCP probe of a local server: a blocking IPv4 connect to
// 127.0.0.1 on the given port, closed at once. Returns at once on the
// loopback interface, whether something listens or not.
#pragma once

#include <QtGlobal>

namespace marlix::app {

bool probeLoopbackTcp(quint16 port);

}  // namespace marlix::app
