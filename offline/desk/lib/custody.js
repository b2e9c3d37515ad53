// The desk's custody module.
