// The desk's rescue module.
