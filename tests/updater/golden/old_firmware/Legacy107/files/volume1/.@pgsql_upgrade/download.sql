--
-- PostgreSQL database dump of download
--

CREATE DATABASE download WITH OWNER = admin;
\connect download
