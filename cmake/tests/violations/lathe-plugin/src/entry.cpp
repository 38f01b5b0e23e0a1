// Fixture: the processor may not see a plug-in format.
#include "lathe/clap/abi.h"
