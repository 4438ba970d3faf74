// The read-ahead of a C library stream (the GNU C library's stream fields).
#include "platform/streamstate.h"

namespace platform {

bool stream_has_input(FILE *f) { return f != nullptr && f->_IO_read_ptr < f->_IO_read_end; }

}  // namespace platform
