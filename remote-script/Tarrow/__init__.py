# Tarrow Studio's control surface for Ableton Live. Live loads this folder
# from Remote Scripts in the User Library and calls create_instance once per
# open set; the surface then tells Tarrow Studio, over the loopback
# connection, what happens in the set. Tarrow Studio installs and updates
# these files itself and reads the version line below to tell whether Live
# runs the copy it ships.

SCRIPT_VERSION = "1.2.0"


def create_instance(c_instance):
    from .surface import TarrowSurface

    return TarrowSurface(c_instance)
