// The shell's window tests drive their windows with the toolkit tests' helpers (the test application,
// clicks, typing, pumping); they are compiled into this test program too.
#include "toolkit/ToolkitTestSupport.cpp"
