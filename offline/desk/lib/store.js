// The desk's store module.
