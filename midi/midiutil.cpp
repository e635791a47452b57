// Music naming utilities (to come).
