// The desk's search module.
