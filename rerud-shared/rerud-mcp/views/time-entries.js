/* time-entries.js */
