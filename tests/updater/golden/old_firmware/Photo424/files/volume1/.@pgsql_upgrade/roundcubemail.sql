--
-- PostgreSQL database dump of roundcubemail
--

CREATE DATABASE roundcubemail WITH OWNER = admin;
\connect roundcubemail
