# Test-only extras of the facilities tests (appended to by each engineer).
