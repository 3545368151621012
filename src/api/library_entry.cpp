// libsigspam.so is sigspam_core linked whole; it needs no code of its own.
// Loading it runs only the static construction of the engine's tables: no
// thread, lock or file is created until the host calls UpdateDefinitions.
