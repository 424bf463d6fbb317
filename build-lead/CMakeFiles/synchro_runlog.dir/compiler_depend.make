# Empty compiler generated dependencies file for synchro_runlog.
# This may be replaced when dependencies are built.
