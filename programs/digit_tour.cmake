# digit_tour: the only program that links the vision modules and OpenCV.
robot_program(digit_tour SOURCES digit_tour.cpp LIBS robot_vision CAMERA)
