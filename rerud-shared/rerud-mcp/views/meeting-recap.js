/* meeting-recap.js */
