#include "../core/state/config.h"
