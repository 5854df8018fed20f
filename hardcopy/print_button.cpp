// The Print button's handler (to be written).
