// Storage of launcher_state: static, so zero-filled before the entry runs.
#include "launcher/launcher_state.h"

launcher_state_record launcher_state;
