/*
 * Exports the marked classes and functions from their shared library.
 */
#pragma once
#define FRAMEWORK_API __attribute__((visibility("default")))
