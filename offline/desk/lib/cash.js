// The desk's cash module.
