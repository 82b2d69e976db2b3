// Host errors: the handler-ending throw.
#include "host/core/error.h"

namespace host {

void endHandler(Error e) { throw HandlerEnd(std::move(e)); }

}  // namespace host
