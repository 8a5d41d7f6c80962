#include "client/login_modes.h"

namespace client {

int login_own_cipher(Connection&, const std::string&, platform::Out& out) {
  out.printf("The own encryption mode is not available in this build.\r\n");
  return -1;
}

}  // namespace client
