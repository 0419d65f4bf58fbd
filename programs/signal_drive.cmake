robot_program(signal_drive SOURCES signal_drive.cpp LIBS signal_link_object)
