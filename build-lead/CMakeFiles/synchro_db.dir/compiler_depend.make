# Empty compiler generated dependencies file for synchro_db.
# This may be replaced when dependencies are built.
