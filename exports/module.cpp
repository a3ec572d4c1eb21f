// vetaid.dll has no DllMain of its own: loading it runs only the language
// run-time's start-up, and every subsystem starts with nothing held.
