#include "ntls/session_pipe.h"

#include "platform/tls_pipe.h"

namespace ntls {

bool SessionPipe::peer_closed() { return closed_ || !inner_ || platform::record_session_ended(*inner_); }

}  // namespace ntls
