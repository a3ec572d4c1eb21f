// A DLL that tests copy in as zevlib.dll: it loads, but has no GET_ZEV_FUNCS.
extern "C" __declspec(dllexport) int not_the_trace_table() { return 0; }
