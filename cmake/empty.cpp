// Placeholder translation unit for a library whose modules are not written yet.
