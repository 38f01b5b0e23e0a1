// Fixture: the engine may not open a window.
#include <GLFW/glfw3.h>
