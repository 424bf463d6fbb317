# Empty dependencies file for synchro_backup.
# This may be replaced when dependencies are built.
