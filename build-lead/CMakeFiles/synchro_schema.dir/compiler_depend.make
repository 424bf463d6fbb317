# Empty compiler generated dependencies file for synchro_schema.
# This may be replaced when dependencies are built.
