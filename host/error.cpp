// Host errors: the handler-ending throw.
#include "host/error.h"

namespace host {

void endHandler(Error e) { throw HandlerEnd(std::move(e)); }

}  // namespace host
