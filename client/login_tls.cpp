#include "client/login_modes.h"

namespace client {

int login_tls(Connection&, TransportMode, const std::string&, platform::Out& out) {
  out.printf("The TLS and NTLS modes are not available in this build.\r\n");
  return -1;
}

}  // namespace client
