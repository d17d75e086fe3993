// A shared library target needs one source of its own; its code comes from a static library.
