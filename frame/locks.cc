#include "frame/locks.h"

namespace roster {

// Same translation unit, so construction follows declaration order and
// destruction runs in reverse.
CReadWriteGuard g_TableGuard;
CriticalSectionLock g_MergeLock;

}  // namespace roster
