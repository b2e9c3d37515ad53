// The desk's policy module.
